/*
 * Keeps the registered schedulers, at most one per id, and passes each event to those it concerns.
 * The methods that read or change the list leave locking to their caller, except eventGivenUp,
 * which a delivery calls when its retries are used up. That call drops the registration's waiting
 * events, disables its queue and announces this once; adding the registration again enables it.
 */
#include "job/SchedulerRegistrationManager.h"

#include "fwork/QvNetProcess.h"
#include "job/EventQueueDisabledOutboundTransaction.h"
#include "job/RmEvent.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {
const char* const LOCK_NAME = "scheduler_registrations";

// Events made for one new registrant: they go to its registration alone.
bool forOneRegistrant(const RmEvent& event) {
    return event.eventType() == QVR_ALL_JOBS_EVENT || event.eventType() == QVR_ALL_MACHINES_EVENT;
}

// Whether `registration` is to receive `event` (the routing rule of the
// header).
bool routedTo(const RmEvent& event, const SchedulerRegistration& registration) {
    // An event for "a" reaches the registrants "a" and the one with an empty id, but not "b"; an
    // event without an id reaches all of them. An all-jobs or all-machines event for "a" reaches
    // "a" alone.
    const string& wanted = event.schedulerId();
    const string& id = registration.schedulerId();
    if (forOneRegistrant(event)) return id == wanted;
    return wanted.length() == 0 || id.length() == 0 || id == wanted;
}
}  // namespace

SchedulerRegistrationManager::SchedulerRegistrationManager()
    : registrations_lock(1, 0, Semaphore::SEM_DEFAULT) {
    registrations.notOwner();
    registrations.donotLocate();
}

SchedulerRegistrationManager::~SchedulerRegistrationManager() {}

void SchedulerRegistrationManager::lock(const char* caller, int line) {
    writeLockTraced(registrations_lock, caller, line, LOCK_NAME);
}

// Enough for looking up and for queueing events; adding, removing or replacing registrations needs
// lock().
void SchedulerRegistrationManager::shareLock(const char* caller, int line) {
    readLockTraced(registrations_lock, caller, line, LOCK_NAME);
}

void SchedulerRegistrationManager::unlock(const char* caller, int line) {
    unlockTraced(registrations_lock, caller, line, LOCK_NAME);
}

void SchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* registration) {
    if (registration == nullptr) return;
    hold(registration);
    // hold() leaves this flag alone, so setting it here is what brings a registration back to work
    // after a give-up disabled it.
    registration->queueEnabled(1);
}

bool SchedulerRegistrationManager::removeSchedulerRegistration(const string& scheduler_id) {
    return drop(scheduler_id);
}

void SchedulerRegistrationManager::hold(SchedulerRegistration* registration) {
    if (registration == nullptr) return;
    // Taken before the one it replaces goes, so holding the one held
    // keeps it alive.
    registration->get_ref(__PRETTY_FUNCTION__);
    // Resolved now, under the write hold: events are queued under shared
    // holds, which must find the machine set, not set it side by side.
    registration->schedulerMachine();
    // Removing the old entry first keeps ids unique; the new one goes to the end, which is also
    // the order in which events are handed out.
    drop(registration->schedulerId());
    cursor_t cursor = nullptr;
    registrations.insert_last(registration, cursor);
    // From here the list's reference keeps the registration alive.
    registration->rel_ref(__PRETTY_FUNCTION__);
}

// Stopping at the first match is enough because hold() keeps ids unique. False means the id was
// not registered.
bool SchedulerRegistrationManager::drop(const string& scheduler_id) {
    cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = registrations.next(cursor); r != nullptr;
         r = registrations.next(cursor)) {
        if (r->schedulerId() == scheduler_id) {
            registrations.delete_elem(r, cursor);
            return true;
        }
    }
    return false;
}

// The pointer is good while the caller keeps the lock or a reference of its own, since a removal
// may end the registration.
SchedulerRegistration* SchedulerRegistrationManager::getSchedulerRegistration(const string& scheduler_id) {
    cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = registrations.next(cursor); r != nullptr;
         r = registrations.next(cursor))
        if (r->schedulerId() == scheduler_id) return r;
    return nullptr;
}

// Entries go in through hold(), so if the list names an id twice the later one stays, and a
// registration keeps the enabled flag it came with.
void SchedulerRegistrationManager::replaceSchedulerRegistrations(
    ContextList<SchedulerRegistration>& list) {
    // References on the new ones first: a registration in both lists lives on.
    ContextList<SchedulerRegistration> incoming;
    incoming.notOwner();
    incoming.donotLocate();
    cursor_t in = nullptr, out = nullptr;
    for (SchedulerRegistration* r = list.next(in); r != nullptr; r = list.next(in))
        incoming.insert_last(r, out);
    // Must follow the copy into incoming: clearing earlier could end a registration that the new
    // list shares with the old.
    destroySchedulerRegistrations();
    out = nullptr;
    for (SchedulerRegistration* r = incoming.next(out); r != nullptr; r = incoming.next(out)) hold(r);
}

void SchedulerRegistrationManager::destroySchedulerRegistrations() { registrations.clearList(); }

// Starts a walk whatever the cursor held before; getNextSchedulerRegistration continues it. Keep
// one hold of the lock for the whole walk, so that the list does not change under the cursor.
SchedulerRegistration* SchedulerRegistrationManager::getFirstSchedulerRegistration(cursor_t& cursor) {
    cursor = nullptr;
    return registrations.next(cursor);
}

SchedulerRegistration* SchedulerRegistrationManager::getNextSchedulerRegistration(cursor_t& cursor) {
    return registrations.next(cursor);
}

void SchedulerRegistrationManager::queueEvent(RmEvent* event) {
    if (event == nullptr) return;
    const char* label = "void SchedulerRegistrationManager::queueEvent(RmEvent*)";
    event->get_ref(label);
    // Shared by the whole walk, so neighbouring registrants at the same version get the same words
    // instead of a coding each.
    SchedulerRegistration::EventCoding coding;
    cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = registrations.next(cursor); r != nullptr;
         r = registrations.next(cursor))
        if (routedTo(*event, *r)) r->queueEvent(event, this, coding);
    // Nobody took it: it ends here.
    event->rel_ref(label);
}

// Takes the write hold itself, so it is to be called with no hold on the registrations.
void SchedulerRegistrationManager::eventGivenUp(SchedulerRegistration* registration, RmEvent*) {
    const char* label = "virtual void SchedulerRegistrationManager::eventGivenUp(SchedulerRegistration*, RmEvent*)";
    if (registration == nullptr) return;
    lock(label);
    // Done even for a registration replaced meanwhile: its waiting events would otherwise each go
    // through their own retries.
    registration->dropWaitingEvents();
    // Read before it is cleared. If two deliveries give up one after the other, the first finds 1
    // and announces the disabling, the second finds 0 and stays quiet.
    bool was_enabled = registration->queueEnabled() != 0;
    registration->queueEnabled(0);
    // A registration replaced or removed meanwhile is nobody's concern.
    if (was_enabled && getSchedulerRegistration(registration->schedulerId()) == registration) {
        dprintfx(D_ALWAYS, "%s: Event queue for scheduler \"%s\" on %s has been disabled.\n", label,
                 registration->schedulerId().c_str(), registration->schedulerHostname().c_str());
        // Runs with the write hold still on, so an override must not lock the manager again.
        eventQueueDisabled(registration);
    }
    unlock(label);
}

// Without a process object nothing is announced; the registration's queue stays disabled all the
// same.
void SchedulerRegistrationManager::eventQueueDisabled(SchedulerRegistration* registration) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    // The queue owns the transaction from here, queued or not.
    if (process != nullptr) process->queueResourceManager(new EventQueueDisabledOutboundTransaction(*registration));
}
