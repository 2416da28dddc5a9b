#include "job/SchedulerRegistrationManager.h"

#include "job/RmEvent.h"
#include "thread/LockTrace.h"

namespace {
const char* const LOCK_NAME = "scheduler_registrations";
}

SchedulerRegistrationManager::SchedulerRegistrationManager()
    : registrations_lock(1, 0, Semaphore::SEM_DEFAULT) {}

void SchedulerRegistrationManager::lock(const char* caller, int line) {
    writeLockTraced(registrations_lock, caller, line, LOCK_NAME);
}

void SchedulerRegistrationManager::shareLock(const char* caller, int line) {
    readLockTraced(registrations_lock, caller, line, LOCK_NAME);
}

void SchedulerRegistrationManager::unlock(const char* caller, int line) {
    unlockTraced(registrations_lock, caller, line, LOCK_NAME);
}

void SchedulerRegistrationManager::queueEvent(RmEvent* event) {
    if (event == nullptr) return;
    // Nobody is registered: the event ends here.
    const char* label = "void SchedulerRegistrationManager::queueEvent(RmEvent*)";
    event->get_ref(label);
    event->rel_ref(label);
}
