/*
 * Lets a thread stop at a point named in the environment until the holds are released or the time
 * limit runs out. A point that is not named passes straight through. releaseHolds sets a flag that
 * is not cleared again, so points reached later no longer wait.
 */
#include "HoldPoint.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "thread/ConfigHoldsGivenUp.h"
#include "util/Dprintf.h"

namespace {

std::mutex holdLock;
std::condition_variable holdChanged;
bool released = false;

// The named points, between commas; empty when none is named.
const std::string& namedPoints() {
    // Read once, at first use. The commas force whole-name matches: "ab,cd" becomes ",ab,cd,", in
    // which ",a," is not found.
    static const std::string names = [] {
        const char* text = getenv("QV_SCHEDD_HOLD_AT");
        return text != nullptr && *text != '\0' ? "," + std::string(text) + "," : std::string();
    }();
    return names;
}

}  // namespace

void HoldPoint::reach(const char* point) {
    const std::string& names = namedPoints();
    if (names.empty() || names.find("," + std::string(point) + ",") == std::string::npos) return;
    dprintfx(D_ALWAYS, "HOLD: %s reached.\n", point);
    {
        // The shutdown's signal hook takes the configuration lock for write.
        ConfigHoldsGivenUp unlocked("HoldPoint::reach");
        std::unique_lock<std::mutex> held(holdLock);
        holdChanged.wait_for(held, std::chrono::milliseconds(HOLD_LIMIT_MS), [] { return released; });
    }
    dprintfx(D_ALWAYS, "HOLD: %s released.\n", point);
}

void HoldPoint::releaseHolds() {
    {
        std::lock_guard<std::mutex> held(holdLock);
        released = true;
    }
    holdChanged.notify_all();
}
