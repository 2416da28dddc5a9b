// The outside schedulers registered with a daemon, and the one way an
// event reaches them: queueEvent, which takes the event over. Its lock
// ("scheduler_registrations") guards the registrations; whoever queues an
// event holds it for write. No registrations are kept yet, so an event,
// having nobody to go to, is released at once: what a daemon with no
// registered scheduler must do with it.
#ifndef QV_JOB_SCHEDULER_REGISTRATION_MANAGER_H
#define QV_JOB_SCHEDULER_REGISTRATION_MANAGER_H

#include "thread/Semaphore.h"

class RmEvent;

class SchedulerRegistrationManager {
public:
    SchedulerRegistrationManager();
    SchedulerRegistrationManager(const SchedulerRegistrationManager&) = delete;
    SchedulerRegistrationManager& operator=(const SchedulerRegistrationManager&) = delete;

    // The registrations' lock, traced under D_LOCK by the lock trace
    // protocol with `caller` (the caller's function) and the caller's line.
    void lock(const char* caller, int line = __builtin_LINE());
    void shareLock(const char* caller, int line = __builtin_LINE());
    void unlock(const char* caller, int line = __builtin_LINE());

    // Takes `event` over (the caller keeps no claim on it): queued to every
    // registered scheduler, or released when there is none. Null is ignored.
    void queueEvent(RmEvent* event);

private:
    Semaphore registrations_lock;
};

#endif
