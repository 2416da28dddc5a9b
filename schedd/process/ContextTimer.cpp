/*
 * Does the daemon's periodic upkeep; the destructor zeroes the interval before waiting, so that no
 * new round starts meanwhile.
 */
#include "ContextTimer.h"

#include "WmDaemon.h"

ContextTimer::~ContextTimer() {
    update_interval(0);
    wait_till_inactive();
}

void ContextTimer::IntervalAction() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr) return;
    daemon->check_orphan();
    daemon->updateCentralManager();
    daemon->updateResourceManager();
    daemon->checkSpool();
}
