/*
 * Takes one event off a job-queue daemon's stream, acknowledges it and carries it into the job
 * cache. do_command reads the type number, builds the matching object, lets it read its own data,
 * sends the ack and then calls apply, which picks the cache call by kind. The event is held by a
 * reference that each later way out must release. A failed read or ack sets status to 0 and leaves
 * the cache unchanged.
 */
#include "RmdEventInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "fwork/QvStream.h"
#include "job/AddJobRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/JobIdChangedRmEvent.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/UpdateStepRmEvent.h"
#include "util/Dprintf.h"

namespace {

// Ids with the resource manager carry "@" and the host; the cache keys by
// the part before.
string beforeHost(const string& id) {
    // For "c1.12@hostA", at is 5 and the result is "c1.12"; without an "@", at is negative and the
    // id comes back whole.
    int at = id.find('@');
    return at >= 0 ? id.substr(0, at) : id;
}

}  // namespace

void RmdEventInboundTransaction::do_command() {
    const char* label = "virtual void RmdEventInboundTransaction::do_command()";
    dprintfx(D_FULLDEBUG, "Receiving RM API event\n");
    stream->decode();
    int type = 0;
    if (!stream->route(type)) {
        dprintfx(D_ALWAYS, "%s: unable to receive event type\n", label);
        status = 0;
        return;
    }
    Context* made = Context::allocate_context(type);
    // The cast gives null both when no object was made for the type and when the object made is
    // not an event.
    RmEvent* event = dynamic_cast<RmEvent*>(made);
    if (event == nullptr) {
        if (made != nullptr) {
            made->get_ref(label);
            made->rel_ref(label);
        }
        dprintfx(D_ALWAYS, "%s: unable to receive event data\n", label);
        status = 0;
        return;
    }
    event->get_ref(label);
    if (!event->routeFastPath(*stream) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "%s: unable to receive event data\n", label);
        event->rel_ref(label);
        status = 0;
        return;
    }
    stream->encode();
    // The ack must go out before apply runs: an event whose ack fails is dropped unapplied.
    int ack = 0;
    if (!stream->route(ack) || !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%s: unable to send the ack for the resource manager event data\n", label);
        event->rel_ref(label);
        status = 0;
        return;
    }
    apply(*ResMgrDaemon::theResMgr, *event);
    dprintfx(D_FULLDEBUG, "%s: received event %s\n", label, event->type_name());
    event->rel_ref(label);
}

// The kind selects the case and the cast confirms the class; if they disagree, the event changes
// nothing.
void RmdEventInboundTransaction::apply(ResMgrDaemon& daemon, RmEvent& event) {
    switch (event.eventType()) {
    case QVR_JOB_ADD_EVENT:
        if (AddJobRmEvent* add = dynamic_cast<AddJobRmEvent*>(&event))
            if (add->job() != nullptr) daemon.addJob(add->job());
        break;
    case QVR_JOB_DELETE_EVENT:
        if (DeleteJobRmEvent* del = dynamic_cast<DeleteJobRmEvent*>(&event)) daemon.deleteJob(beforeHost(del->jobId()));
        break;
    case QVR_JOB_STEP_STATE_CHANGE_EVENT:
        if (JobStateChangeRmEvent* change = dynamic_cast<JobStateChangeRmEvent*>(&event))
            daemon.changeStepState(*change);
        break;
    case QVR_ALL_JOBS_EVENT:
        if (AllJobsRmEvent* all = dynamic_cast<AllJobsRmEvent*>(&event))
            for (int i = 0; i < all->jobCount(); i++)
                if (all->job(i) != nullptr) daemon.updateJob(all->job(i));
        break;
    case QVR_JOB_STEP_UPDATE_EVENT:
        if (UpdateStepRmEvent* update = dynamic_cast<UpdateStepRmEvent*>(&event))
            if (update->step() != nullptr) daemon.updateStep(update->step());
        break;
    case QVR_JOB_ID_CHANGE_EVENT:
        // Only the old id loses its host part; the new manager's name is passed on as it came.
        if (JobIdChangedRmEvent* moved = dynamic_cast<JobIdChangedRmEvent*>(&event))
            daemon.changeJobMgr(beforeHost(moved->oldJobId), moved->newJobMgr);
        break;
    default:
        break;
    }
}
