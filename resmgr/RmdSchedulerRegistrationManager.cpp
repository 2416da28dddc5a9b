/*
 * The outcome-returning methods make the change through the base class, and the two overrides call
 * them, so both ways in share one path. The removal override reduces the outcome to true for
 * STORED.
 */
#include "RmdSchedulerRegistrationManager.h"

rmdSchedulerRegistrationManager::Outcome rmdSchedulerRegistrationManager::storeSchedulerRegistration(
    SchedulerRegistration* registration) {
    // The base class must be named: an unqualified call would reach the override below, which
    // calls back here without end.
    SchedulerRegistrationManager::addSchedulerRegistration(registration);
    return STORED;
}

rmdSchedulerRegistrationManager::Outcome rmdSchedulerRegistrationManager::unstoreSchedulerRegistration(
    const string& scheduler_id) {
    return SchedulerRegistrationManager::removeSchedulerRegistration(scheduler_id) ? STORED : NOT_HELD;
}

void rmdSchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* registration) {
    storeSchedulerRegistration(registration);
}

bool rmdSchedulerRegistrationManager::removeSchedulerRegistration(const string& scheduler_id) {
    return unstoreSchedulerRegistration(scheduler_id) == STORED;
}
