// The outside schedulers registered with a daemon, and the one way an
// event reaches them: queueEvent, which takes the event over. Its lock
// ("scheduler_registrations") guards the registrations and their list; the
// caller of every operation below holds it (for write when it changes the
// list; queueing an event reads the list only, so a shared hold lets
// concurrent callers code and queue their events side by side). Nothing
// here blocks or takes another lock while it is held: a delivery is only
// queued (SchedulerRegistration::queueEvent).
//
// Routing: an event made for one new registrant (all jobs, all machines)
// goes to the registration of its scheduler id only; any other event with
// an empty scheduler id goes to every registration; a job event of a
// scheduler goes to each registration whose id is that one or empty (the
// resource manager's, which keeps the job cache).
//
// The manager outlives the deliveries it starts (a daemon's member).
#ifndef QV_JOB_SCHEDULER_REGISTRATION_MANAGER_H
#define QV_JOB_SCHEDULER_REGISTRATION_MANAGER_H

#include "job/SchedulerRegistration.h"
#include "thread/Semaphore.h"
#include "util/ContextList.h"

class RmEvent;

class SchedulerRegistrationManager {
public:
    typedef ContextList<SchedulerRegistration>::cursor_t cursor_t;

    SchedulerRegistrationManager();
    virtual ~SchedulerRegistrationManager();
    SchedulerRegistrationManager(const SchedulerRegistrationManager&) = delete;
    SchedulerRegistrationManager& operator=(const SchedulerRegistrationManager&) = delete;

    // The registrations' lock, traced under D_LOCK by the lock trace
    // protocol with `caller` (the caller's function) and the caller's line.
    void lock(const char* caller, int line = __builtin_LINE());
    void shareLock(const char* caller, int line = __builtin_LINE());
    void unlock(const char* caller, int line = __builtin_LINE());

    // Holds `registration` (a reference of the list's own), its queue
    // enabled; one already held under the same scheduler id is replaced by
    // it. Null is ignored.
    virtual void addSchedulerRegistration(SchedulerRegistration* registration);
    // Lets the registration of `scheduler_id` go; true when there was one.
    virtual bool removeSchedulerRegistration(const string& scheduler_id);
    // The registration of `scheduler_id`, or null; no reference is taken
    // (valid while the lock is held).
    SchedulerRegistration* getSchedulerRegistration(const string& scheduler_id);
    // Lets every registration go, then holds each of `registrations`, each
    // queue left as it is.
    void replaceSchedulerRegistrations(ContextList<SchedulerRegistration>& registrations);
    void destroySchedulerRegistrations();
    int schedulerRegistrationCount() { return registrations.size(); }
    // The cursor walk, in the order added; null at the end.
    SchedulerRegistration* getFirstSchedulerRegistration(cursor_t& cursor);
    SchedulerRegistration* getNextSchedulerRegistration(cursor_t& cursor);

    // Takes `event` over (the caller keeps no claim on it): one delivery to
    // each registration the routing names, and released when none takes
    // it. Null is ignored.
    void queueEvent(RmEvent* event);

    // A delivery of `event` to `registration` was given up after its
    // retries (called on the delivering queue's thread, without the lock;
    // takes it). The registration's waiting events are dropped and its
    // queue disabled: it takes no new event, while one queued already
    // still goes out. When that turned a held registration's queue off,
    // eventQueueDisabled follows.
    virtual void eventGivenUp(SchedulerRegistration* registration, RmEvent* event);
    // Tells the resource manager (225) so that it asks the scheduler to
    // register again; the resource manager's own manager does nothing
    // here. Called with the lock held.
    virtual void eventQueueDisabled(SchedulerRegistration* registration);

protected:
    // What add and remove do to the list, for a subclass that overrides
    // them: hold replaces one held under the same id and leaves the queue's
    // state as it is; drop is true when one was let go.
    void hold(SchedulerRegistration* registration);
    bool drop(const string& scheduler_id);

private:
    Semaphore registrations_lock;
    ContextList<SchedulerRegistration> registrations;  // one reference on each
};

#endif
