// Preempt and resume: the central manager's orders on one step (95, 96)
// and the resource-manager API's on a step or a job (222, 221). The step
// is marked pending, the order goes down the machine hierarchy to every
// machine of the step, and the step is stored; the start daemons' reports
// move it on.
#include <ctime>
#include <vector>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// The steps an order finds in one of these states have ended or are
// ending: neither preempt nor resume applies.
bool closing(Step::state_code s) {
    // Idle is in the list too, so a step that is merely waiting is refused like one that has
    // ended. The preempt-pending and resume-pending states are not in it, so a second order for
    // the same step passes this test.
    return s == Step::STATE_IDLE || s == Step::STATE_COMPLETE_PENDING ||
           s == Step::STATE_REMOVE_PENDING || s == Step::STATE_VACATE_PENDING ||
           s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED;
}

// Why the API may not preempt the step (null: it may), in the order the
// tests are made after the closing states.
const char* apiPreemptRefusal(WmStep* step) {
    // A step without step variables counts as having no flags, so it passes the scale-across and
    // data-stage tests and goes on to the later ones.
    int vars = step->stepVars() != nullptr ? step->stepVars()->flags() : 0;
    if (vars & StepVars::STEPVARS_FLAG_SCALE_ACROSS)
        return "Preemption is not supported for scale-across step %s. \n";
    if (vars & (StepVars::STEPVARS_FLAG_STAGE_IN_STEP | StepVars::STEPVARS_FLAG_STAGE_OUT_STEP))
        return "Preemption is not supported for data stage step %s. \n";
    if (step->preemptable() == 0)
        return "Step %s has been marked non preemptable, the step will not be preempted.\n";
    if (step->containerStep() != 0) return "Preemption is not supported for container step %s. \n";
    // The two cluster tests apply just to jobs for which isOwnSchedulerJob holds; a step of
    // another job that gets this far may be preempted whatever the cluster settings are.
    if (WmDaemon::isOwnSchedulerJob(step->job())) {
        QvCluster* cluster = QvConfig::this_cluster;
        // With no cluster configuration loaded the function counts as unavailable, which also
        // keeps the process-tracking test below from using a null pointer.
        if (cluster == nullptr || !cluster->preemptionAvailable())
            return "Step %s: Preemption function is not available.\n";
        if (!cluster->processTrackingEnabled())
            return "Step %s: Process tracking must be enabled in order to use the suspend method "
                   "for preemption.\n";
    }
    // Each text returned above holds exactly one %s, because jobControlPreemptCommand uses it as
    // the log format with the step id as sole argument. A new refusal must keep to that.
    return nullptr;
}

// The body of a preempt order: the step id, the preempting step id and the
// adapter-preemptable flag; a failure is logged naming the sending `peer`.
bool readPreemptBody(QvStream& stream, const char* peer, string& id, string& preempting,
                     int& adapter_preemptable) {
    // The three fields are read in the order the sender writes them, so the order of these calls
    // is part of the protocol. Both callers return without an acknowledgement when one read fails,
    // and the step id can be named in the log only after this first read.
    if (!stream.route(id)) {
        dprintfx(D_ALWAYS, "PREEMPT: Cannot receive stepid from %s.\n", peer);
        return false;
    }
    if (!stream.route(preempting)) {
        dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive preempting step id from %s.\n", peerText(id).c_str(), peer);
        return false;
    }
    if (!stream.route(adapter_preemptable)) {
        dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive adapter_preemptable from %s.\n", peerText(id).c_str(), peer);
        return false;
    }
    return true;
}

}  // namespace

// Gathers all the step's machines into one communique and sends it once: a step on three machines
// gives three destinations and a single sendHierJobCmd call. The command is passed on as it is; in
// the log, a command other than JobPreemptCmd is tagged as a resume.
void WmDaemon::sendPreemptOrder(ScheddStep* ss, int command, int adapter_preemptable) {
    const char* label = "void WmDaemon::sendPreemptOrder(ScheddStep*, int, int)";
    const char* tag = command == JobPreemptCmd ? "H_JOB_PREEMPT" : "H_JOB_RESUME";
    // Returning before the communique is created leaves nothing to clean up. The callers have
    // already set the pending state by now and go on to store the step.
    if (ss->machineCount() == 0) return;  // a step holding no machines
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    dprintfx(D_HIERARCHICAL, "%s: %s: Instantiated Hierachical Communique for step %s.\n", tag, label,
             ss->ssid.c_str());
    for (int i = 0; i < ss->machineCount(); i++) {
        const string& name = ss->machineAt(i)->getName();
        hc->destination(name);
        dprintfx(D_HIERARCHICAL, "%s: %s: Added destination machine %s for step %s.\n", tag, label,
                 name.c_str(), ss->ssid.c_str());
    }
    // The communique is not deleted here and must not be used after this call.
    sendHierJobCmd(hc, ss->ssid, command, nullptr, 0, adapter_preemptable, nullptr);
}

// Both preempt commands end here, with the step locked and closing() already found false. The
// pending state is set before the order goes out, so that a machine's report cannot find the step
// still in its old state. The preempting step's id and the time are set before the store is
// started, so the stored step carries them.
void WmDaemon::preemptStep(ScheddStep* ss, const string& preempting, int adapter_preemptable) {
    requeueStep(ss, Step::STATE_PREEMPT_PENDING);
    if (ss->interactive()) tellAPI(ss);
    sendPreemptOrder(ss, JobPreemptCmd, adapter_preemptable);
    ss->step->preemptingStepId(preempting);
    ss->step->preemptionTime(time(nullptr));
    startPreserveStepThread(ss->step);
}

// The counterpart of preemptStep, under the same conditions: step locked, not closing. The resume
// order has no adapter flag of its own, so 1 is sent. The preempting step's id is blanked before
// the step is stored, while the preemption time stays as it was.
void WmDaemon::resumePreemptedStep(ScheddStep* ss) {
    requeueStep(ss, Step::STATE_RESUME_PENDING);
    sendPreemptOrder(ss, JobResumeCmd, 1);
    ss->step->preemptingStepId(string(""));
    startPreserveStepThread(ss->step);
}

// The acknowledgement goes out before the step is even looked up, so its 1 means that the order
// was read, not that the step was preempted. If sending it fails, that is logged and the order is
// still carried out.
void WmDaemon::jobPreemptCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobPreemptCommand(QvStream&)";
    dprintfx(D_JOB, "PREEMPT command received.\n");
    string sid, preempting;
    int adapter_preemptable = 0;
    if (!readPreemptBody(stream, "CM", sid, preempting, adapter_preemptable)) return;
    dprintfx(D_COMMAND, "@@@ JobPreempt stepid %s\n", peerText(sid).c_str());
    // The central manager learns the outcome from the step's reports.
    if (!send_ack(stream, 1))
        dprintfx(D_ALWAYS, "PREEMPT: Error sending ack to CM for step %s.\n", peerText(sid).c_str());
    dprintfx(D_ALWAYS, "Got PREEMPT command for step %s, preempting step %s.\n", peerText(sid).c_str(),
             peerText(preempting).c_str());
    // A step that is found comes with a reference, which rel_stepRef gives back at the end. A path
    // added after this point must release it, and must unlock first so that the step is not
    // touched once the reference is gone.
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "PREEMPT: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", peerText(sid).c_str());
        reportRemoved(sid);
        return;
    }
    ss->Lock(label);
    // The step keeps the flag as 0 or 1, so a received 5 is stored as 1, while the order to the
    // machines carries the number as received. The flag is set before the state test and therefore
    // changes even when the preempt is refused.
    ss->step->adapterPreemptable(adapter_preemptable != 0 ? 1 : 0);
    if (closing(ss->step->state())) {
        dprintfx(D_ALWAYS, "PREEMPT: Step %s not running.  Unable to preempt.\n", peerText(sid).c_str());
        startPreserveStepThread(ss->step);  // the flag it took
    } else {
        preemptStep(ss, preempting, adapter_preemptable);
    }
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

// Follows jobPreemptCommand: read, acknowledge, then look up and act. A refused resume changes
// nothing in the step, so unlike a refused preempt it starts no store.
void WmDaemon::jobResumeCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobResumeCommand(QvStream&)";
    dprintfx(D_JOB, "RESUME command received.\n");
    string sid;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "RESUME: Cannot receive stepid from CM.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobResume stepid %s\n", peerText(sid).c_str());
    if (!send_ack(stream, 1))
        dprintfx(D_ALWAYS, "RESUME: Error sending ack to CM for step %s.\n", peerText(sid).c_str());
    dprintfx(D_ALWAYS, "Got RESUME command for step %s.\n", peerText(sid).c_str());
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "RESUME: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", peerText(sid).c_str());
        reportRemoved(sid);
        return;
    }
    ss->Lock(label);
    if (closing(ss->step->state()))
        dprintfx(D_ALWAYS, "RESUME: Step %s not running or preempted.  Unable to resume.\n", peerText(sid).c_str());
    else
        resumePreemptedStep(ss);
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

// The id may name a step or a job; orderStepIds turns it into the list of steps to work through.
// Unlike the central manager's order, this one is acknowledged after the work, with one result for
// the whole list: 1 when each step was preempted, -2 when one was not found, -3 when one was
// refused.
void WmDaemon::jobControlPreemptCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobControlPreemptCommand(QvStream&)";
    dprintfx(D_JOB, "PREEMPT command received.\n");
    string id, preempting;
    int adapter_preemptable = 0;
    if (!readPreemptBody(stream, "API", id, preempting, adapter_preemptable)) return;
    dprintfx(D_ALWAYS, "Got PREEMPT command for step %s, preempting step %s.\n", peerText(id).c_str(),
             peerText(preempting).c_str());
    std::vector<string> ids;
    // An id that gives no list is answered with -2, the same result as for a step that cannot be
    // found.
    if (!orderStepIds(id, "PREEMPT", ids)) {
        send_ack(stream, -2);
        return;
    }
    // A missing step lets the loop go on, a refusal ends it, and a later result replaces an
    // earlier one. With steps A, B and C, if A is preempted and B is refused, the answer is -3, C
    // is not tried and A stays preempted. If A is missing and the others succeed, the answer is
    // -2.
    int result = 1;
    for (const string& sid : ids) {
        ScheddStep* ss = findStep(sid, label);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "PREEMPT: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n",
                     peerText(sid).c_str());
            reportRemoved(sid);
            result = -2;
            continue;
        }
        // The order names no user: the connection's verified one acts.
        if (!mayActOnJob(stream, string(""), jobOwner(ss->step->job()))) {
            dprintfx(D_ALWAYS, "PREEMPT: The sender may not preempt step %s.\n", peerText(sid).c_str());
            // The sender is checked before the lock is taken, so just the reference has to be
            // given back here.
            ss->rel_stepRef(label);
            result = -3;
            break;
        }
        ss->Lock(label);
        WmStep* step = ss->step;
        step->adapterPreemptable(adapter_preemptable != 0 ? 1 : 0);
        // The state is tested first, and apiPreemptRefusal runs only for a step that is not
        // closing. Both run under the step's lock, so the decision and the preempt that follows
        // see the same state.
        const char* refusal = closing(step->state()) ? "PREEMPT: Step %s not running.  Unable to preempt.\n"
                                                     : apiPreemptRefusal(step);
        if (refusal == nullptr) {
            preemptStep(ss, preempting, adapter_preemptable);
        } else {
            dprintfx(D_ALWAYS, refusal, peerText(sid).c_str());
            startPreserveStepThread(step);  // the flag it took
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
        // The refusal points to constant text, so it can still be tested after the step is
        // unlocked and released.
        if (refusal != nullptr) {
            result = -3;
            break;
        }
    }
    if (!send_ack(stream, result))
        dprintfx(D_ALWAYS, "PREEMPT: Error sending ack to API for step %s.\n", peerText(id).c_str());
}

// Works through the steps as jobControlPreemptCommand does, but the order also carries a user name
// and the result has one more value: -3 means the user may not act on the job, -4 that the step is
// in a closing state. Either one ends the loop, and steps resumed before it stay resumed.
void WmDaemon::jobControlResumeCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobControlResumeCommand(QvStream&)";
    dprintfx(D_JOB, "RESUME command received.\n");
    string id, user;
    // If either field cannot be read the order is dropped without an acknowledgement, though the
    // log line speaks of the step id in both cases.
    if (!stream.route(id) || !stream.route(user)) {
        dprintfx(D_ALWAYS, "RESUME: Cannot receive stepid from API.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobResume stepid %s\n", peerText(id).c_str());
    dprintfx(D_ALWAYS, "Got RESUME command for step %s.\n", peerText(id).c_str());
    std::vector<string> ids;
    if (!orderStepIds(id, "RESUME", ids)) {
        send_ack(stream, -2);
        return;
    }
    int result = 1;
    for (const string& sid : ids) {
        ScheddStep* ss = findStep(sid, label);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "RESUME: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n",
                     peerText(sid).c_str());
            reportRemoved(sid);
            result = -2;
            continue;
        }
        // The name counts only for a daemon's credential; an empty one
        // leaves the connection's verified user acting.
        if (!mayActOnJob(stream, user, jobOwner(ss->step->job()))) {
            dprintfx(D_ALWAYS, "RESUME: User %s can not resume step %s\n",
                     SecurityUsers::actingUser(stream, user.c_str()).c_str(), peerText(sid).c_str());
            ss->rel_stepRef(label);
            result = -3;
            break;
        }
        ss->Lock(label);
        // Kept in a variable because the result is chosen after the unlock, when the state may
        // already have changed.
        bool refused = closing(ss->step->state());
        if (refused)
            dprintfx(D_ALWAYS, "RESUME: Step %s not running or preempted.  Unable to resume.\n", peerText(sid).c_str());
        else
            resumePreemptedStep(ss);
        ss->UnLock(label);
        ss->rel_stepRef(label);
        if (refused) {
            result = -4;
            break;
        }
    }
    if (!send_ack(stream, result))
        dprintfx(D_ALWAYS, "RESUME: Error sending ack to API for step %s.\n", peerText(id).c_str());
}
