/*
 * One atomic override, loaded once per call, decides between set and system time.
 */
#include "ResMgrClock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<long> fixed{0};
}

long ResMgrClock::now() {
    long set_to = fixed.load();
    return set_to != 0 ? set_to : (long)time(nullptr);
}

void ResMgrClock::set(long seconds) { fixed.store(seconds); }
