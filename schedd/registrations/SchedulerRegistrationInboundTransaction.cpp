/*
 * Decodes a list of scheduler registrations and an action from the stream, then adds, replaces or
 * removes entries in the daemon's registration manager. do_command() does the reading and calls
 * apply() once both parts have arrived; apply() takes the locks and makes the change. For each
 * registration being added, addOne() walks the job tree, gathers the jobs that registrant may see
 * into one event and hands it to the delivery queue.
 */
#include "SchedulerRegistrationInboundTransaction.h"

#include "AllJobsDelivery.h"
#include "ScheddJob.h"
#include "WmJob.h"
#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "job/AllJobsRmEvent.h"
#include "util/Dprintf.h"

namespace {

// Serves the log line only. An unknown value such as 7 is named UNKNOWN here and still goes on to
// apply(), which rejects it.
const char* actionName(int action) {
    switch (action) {
    case SCHEDULER_REGISTRATION_REPLACE:
        return "SCHEDULER_REGISTRATION_REPLACE";
    case SCHEDULER_REGISTRATION_ADD:
        return "SCHEDULER_REGISTRATION_ADD";
    case SCHEDULER_REGISTRATION_REMOVE:
        return "SCHEDULER_REGISTRATION_REMOVE";
    default:
        return "UNKNOWN";
    }
}

// The jobs a registrant of `id` may see: those of no scheduler and its
// own, or every job for the empty id (the resource manager's cache).
bool visibleTo(const string& id, Job& job) {
    // For id "sched1", a job of "sched1" or with an empty scheduler id passes and a job of
    // "sched2" does not.
    return id.length() == 0 || job.schedulerId().length() == 0 || job.schedulerId() == id;
}

// Tree lock and registrations' lock held.
void addOne(WmDaemon& daemon, SchedulerRegistration* registration) {
    daemon._scheduler_registrations.addSchedulerRegistration(registration);
    const string& id = registration->schedulerId();
    AllJobsRmEvent* event = AllJobsRmEvent::createNew();
    event->schedulerId(id);
    BT_Path::Levels cursor;
    // Entries whose _job is null are skipped before visibleTo() would dereference them.
    for (ScheddJob* sj = daemon.globalScheddJobTreePath.locate_first(cursor); sj != nullptr;
         sj = daemon.globalScheddJobTreePath.locate_next(cursor))
        if (sj->_job != nullptr && visibleTo(id, *sj->_job)) event->addJob(sj->_job);
    // A registrant with no visible jobs stays registered but gets no event. The event was not
    // queued, so it is deleted here.
    if (event->jobCount() == 0) {
        delete event;
        return;
    }
    // The count is read before the hand-over, since another thread works on the event once it is
    // queued.
    dprintfx(D_FULLDEBUG, "Send QVR_ALL_JOBS_EVENT to the new registered process, job cont is %d.\n",
             event->jobCount());
    // Coded on its queue's thread, not here under the tree lock.
    AllJobsDelivery::queue(event, registration, &daemon._scheduler_registrations);
}

}  // namespace

SchedulerRegistrationInboundTransaction::SchedulerRegistrationInboundTransaction(QvStream& stream,
                                                                                 Machine* machine)
    : InboundTransAction(stream, machine) {
    _scheduler_registrations.donotLocate();
}

void SchedulerRegistrationInboundTransaction::do_command() {
    const char* label = "SchedulerRegistrationInboundTransaction::do_command";
    dprintfx(D_ALWAYS, "Receive SchedulerRegistrationInbound.\n");
    dprintfx(D_COMMAND, "@@@ SchedulerRegistrationCmd\n");
    stream->decode();
    status = _scheduler_registrations.routeFastPath(*stream);
    // The list holds a reference on each registration it read, whatever the
    // sender said of ownership: the manager keeps some of them.
    _scheduler_registrations.notOwner();
    // Returning here matters: the action still holds its initial REPLACE, and applying that would
    // drop every registration.
    if (!status) {
        dprintfx(D_FULLDEBUG, "%s: unable to receive the list of SchedulerRegistration objects\n",
                 label);
        return;
    }
    status = stream->route(_scheduler_registrations_action);
    // The end of the record must be read too; if that fails, the action counts as unread and
    // nothing is applied.
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_FULLDEBUG, "%s: unable to receive _scheduler_registrations_action\n", label);
        return;
    }
    ContextList<SchedulerRegistration>::cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = _scheduler_registrations.next(cursor); r != nullptr;
         r = _scheduler_registrations.next(cursor)) {
        dprintfx(D_ALWAYS, "SchedulerRegistration = <%s, %s, %d>, action = %s\n",
                 r->schedulerId().c_str(), r->schedulerHostname().c_str(), r->schedulerPort(),
                 actionName(_scheduler_registrations_action));
        // Resolved here: the registry's lock is never awaited under the
        // registrations' lock.
        r->schedulerMachine();
    }
    apply(*WmDaemon::theWmDaemon, _scheduler_registrations, _scheduler_registrations_action);
}

void SchedulerRegistrationInboundTransaction::apply(WmDaemon& daemon,
                                                    ContextList<SchedulerRegistration>& list,
                                                    int action) {
    const char* label = "SchedulerRegistrationInboundTransaction::apply";
    SchedulerRegistrationManager& manager = daemon._scheduler_registrations;
    ContextList<SchedulerRegistration>::cursor_t cursor = nullptr;
    switch (action) {
    case SCHEDULER_REGISTRATION_REMOVE:
        // Only the scheduler id selects what is removed; host and port are ignored. No jobs are
        // walked, so the tree lock is not needed.
        manager.lock(label);
        for (SchedulerRegistration* r = list.next(cursor); r != nullptr; r = list.next(cursor))
            manager.removeSchedulerRegistration(r->schedulerId());
        manager.unlock(label);
        return;
    case SCHEDULER_REGISTRATION_REPLACE:
    case SCHEDULER_REGISTRATION_ADD:
        daemon.shareScheddTree(label);
        manager.lock(label);
        // Runs once before the loop, or it would drop entries just added. With an empty list,
        // REPLACE therefore leaves no registrations, while ADD changes nothing.
        if (action == SCHEDULER_REGISTRATION_REPLACE) manager.destroySchedulerRegistrations();
        for (SchedulerRegistration* r = list.next(cursor); r != nullptr; r = list.next(cursor))
            addOne(daemon, r);
        manager.unlock(label);
        daemon.unlockScheddTree(label);
        return;
    default:
        // Reached without taking a lock or touching the manager.
        dprintfx(D_ALWAYS, "%s: ERROR: unrecognized scheduler_registrations_action = %d\n", label,
                 action);
    }
}
