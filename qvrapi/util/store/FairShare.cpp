/*
 * Holds one process-wide switch and interval for fair share scheduling, both atomic so threads can
 * read them without a lock, and prints them.
 */
#include "util/FairShare.h"

#include <atomic>

#include "util/Dprintf.h"

namespace {
std::atomic<bool> fair_share_on{false};
std::atomic<int> fair_share_interval{0};
}  // namespace

bool FairShare::isOn() { return fair_share_on.load(); }
void FairShare::setOn(bool on) { fair_share_on.store(on); }
int FairShare::interval() { return fair_share_interval.load(); }
void FairShare::setInterval(int hours) { fair_share_interval.store(hours); }

void FairShare::configure(int hours) {
    setInterval(hours);
    // Zero or negative hours switch it off; 24 switches it on.
    setOn(hours > 0);
}

void FairShare::printData(const char* label) {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Fair Share Scheduling is %s, FAIR_SHARE_INTERVAL = %d\n",
             label, isOn() ? "on" : "off", interval());
}
