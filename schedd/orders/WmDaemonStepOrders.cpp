// The central manager's orders on one step that neither start nor end it:
// its flags (holds), its priority and its eligibility time. A step this
// daemon does not hold is reported removed (flags, priority) or ignored
// (eligibility).
#include "JobEligibleOutboundTransaction.h"
#include "JobStatusOutboundTransaction.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// A step counts as held when at least one of these bits is set, so replacing one kind of hold by
// another is no change between held and not held.
const int HOLD_MASK = Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD |
                      Step::FLAG_MODIFY_HOLD;

bool removedOrCompleted(Step::state_code s) {
    return s == Step::STATE_REMOVE_PENDING || s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED;
}

}  // namespace

// Takes the bare id because its callers have no step object to report from. The queued transaction
// is not deleted here.
void WmDaemon::reportRemoved(const string& step_id) {
    queueJobUpdateToNegotiator(new JobStatusOutboundTransaction(step_id, JobRemovedCmd));
}

// The id and flags are read first, then the step is looked up, and the three hold times are read
// only for a step that is neither removed nor completed. The acknowledgement comes last and is 1
// for an updated, a finished and an unknown step alike; an order that cannot be read in full gets
// none.
void WmDaemon::jobFlagsCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobFlagsCommand(QvStream&)";
    string sid;
    int flags = 0;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot receive stepid from CM.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobFlags stepid %s\n", peerText(sid).c_str());
    if (!stream.route(flags)) {
        dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s cannot receive flags from CM.\n", peerText(sid).c_str());
        return;
    }
    dprintfx(D_JOB, "JOB_FLAGS: Step %s new flags %d.\n", peerText(sid).c_str(), flags);
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot find step %s. Sending REMOVED to CM.\n", peerText(sid).c_str());
        reportRemoved(sid);
    } else {
        ss->Lock(label);
        WmStep* step = ss->step;
        // The state from before the change; the tests further down use this copy, not what
        // requeueStepFlags may make of it.
        Step::state_code state = step->state();
        if (removedOrCompleted(state)) {
            dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s is REMOVED or COMPLETED.\n", peerText(sid).c_str());
            // A completed step is reported as removed too.
            tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
        } else {
            long times[3] = {0, 0, 0};
            const char* names[3] = {"user_hold_time", "last_hold_time", "last_system_hold_time"};
            for (int i = 0; i < 3; i++) {
                if (stream.route32(times[i])) continue;
                dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s cannot receive %s from CM.\n", peerText(sid).c_str(),
                         names[i]);
                // Nothing in the step has been changed yet, so it is enough to unlock and release
                // it. Applying the flags only after all three times have arrived keeps a broken
                // order from being half applied.
                ss->UnLock(label);
                ss->rel_stepRef(label);
                return;
            }
            // Must be read before requeueStepFlags puts the new flags in place, or the old hold
            // would be lost.
            bool was_held = (step->flags() & HOLD_MASK) != 0;
            requeueStepFlags(ss, flags, times[0], times[1], times[2]);
            // Taken from the order's flags rather than from the step. Going from a user hold to a
            // system hold gives true before and after, so no event is sent; going from no hold to
            // a user hold gives false and true, and the event says Hold.
            bool now_held = (flags & HOLD_MASK) != 0;
            if (was_held != now_held &&
                (state == Step::STATE_IDLE || state == Step::STATE_UNEXPANDED)) {
                dprintfx(D_FULLDEBUG,
                         "JOB_FLAGS: Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, new state is "
                         "Hold or Idle.\n",
                         peerText(sid).c_str());
                JobStateChangeRmEvent* event = new JobStateChangeRmEvent();
                // The step's resmgrid is used when it has one, otherwise the id from the order.
                event->step_id = step->resmgrid().empty() ? sid : step->resmgrid();
                if (step->job() != nullptr) event->schedulerId(step->job()->schedulerId());
                // A released step is announced as Idle even if its state is Unexpanded.
                event->new_state =
                    state_to_qvr_step_state(now_held ? Step::STATE_HOLD : Step::STATE_IDLE);
                dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s new state %s.\n", peerText(sid).c_str(),
                         now_held ? "HOLD" : "IDLE");
                // The registrations have a lock of their own, held just for the queueing and taken
                // while the step is locked. Code that needs both should keep this order.
                _scheduler_registrations.lock(label);
                _scheduler_registrations.queueEvent(event);
                _scheduler_registrations.unlock(label);
            }
            // Only the change from not held to held of an idle step counts here; an unexpanded
            // step or a released hold leaves the clusters alone.
            if ((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0 &&
                !was_held && now_held && state == Step::STATE_IDLE) {
                dprintfx(D_ALWAYS,
                         "SA: Idle step %s is going to hold, remove it from all local clusters\n",
                         peerText(sid).c_str());
                // The clusters are told before the step's list of them is emptied.
                tellClusterCMs(ss, Step::STATE_REMOVED);
                step->getStepClusters()->clearList();
            }
            startPreserveStepThread(step);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    if (!send_ack(stream, 1))
        dprintfx(D_ALWAYS, "JOB_FLAGS: Error sending ack to CM for step %s.\n", peerText(sid).c_str());
}

// Same course as jobFlagsCommand: the acknowledgement is 1 whether the priority was set, the step
// had ended or it was unknown, and an order cut short gets none. The new priority is stored
// without a range check and without a message back to the central manager.
void WmDaemon::jobPrioCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobPrioCommand(QvStream&)";
    string sid;
    int priority = 0;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "PRIO: Cannot receive stepid from CM.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobPrio %s\n", peerText(sid).c_str());
    if (!stream.route(priority)) {
        dprintfx(D_ALWAYS, "PRIO: Step %s cannot receive priority from CM.\n", peerText(sid).c_str());
        return;
    }
    dprintfx(D_ALWAYS, "PRIO: Step %s new priority %d.\n", peerText(sid).c_str(), priority);
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "PRIO: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n",
                 peerText(sid).c_str());
        reportRemoved(sid);
    } else {
        ss->Lock(label);
        if (removedOrCompleted(ss->step->state())) {
            dprintfx(D_ALWAYS, "PRIO: Step %s is REMOVED or COMPLETED.\n", peerText(sid).c_str());
            tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
        } else {
            ss->step->priority(priority);
            startPreserveStepThread(ss->step);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    if (!send_ack(stream, 1))
        dprintfx(D_ALWAYS, "PRIO: Error sending ack to CM for step %s.\n", peerText(sid).c_str());
}

// Sends no acknowledgement in any case, and does not test the state, so the time is set on a
// finished step as well.
void WmDaemon::jobEligibleCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobEligibleCommand(QvStream&)";
    string sid;
    int eligible = 0;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot receive stepid from CM.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobEligible %s\n", peerText(sid).c_str());
    if (!stream.route(eligible)) {
        dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Step %s cannot receive eligibility time from CM.\n",
                 peerText(sid).c_str());
        return;
    }
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Step %s new eligibility time %d.\n", peerText(sid).c_str(), eligible);
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot find step %s. Ignored!\n", peerText(sid).c_str());
        return;
    }
    ss->Lock(label);
    // The time arrives as an int and is widened here. It is set before the transaction is built
    // from the step, with the lock held over both.
    ss->step->eligibilityTime((time_t)eligible);
    startPreserveStepThread(ss->step);
    queueResourceManager(new JobEligibleOutboundTransaction(ss));
    ss->UnLock(label);
    ss->rel_stepRef(label);
}
