// The resource-manager API's orders on jobs of this daemon: idle (205)
// steps that were vacated, rejected or held, and delete (204) a job none
// of whose steps runs. Only the job's owner, an administrator or a daemon
// may give them: the acting user is the connection's verified one, never a
// name the order carries alone, and a refusal names that one.
#include <vector>

#include "JobStatusOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/Credential.h"
#include "job/ProcId.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"
#include "util/PeerText.h"

namespace {

// The states an idle order may take a step out of. The two pending states count as well, so a step
// whose rejection or vacate is still under way can already be requeued. A step in another state
// makes jobIdleCommand answer -3.
bool idleable(Step::state_code s) {
    return s == Step::STATE_REJECT_PENDING || s == Step::STATE_VACATE_PENDING ||
           s == Step::STATE_REJECTED || s == Step::STATE_VACATED || s == Step::STATE_HOLD;
}

}  // namespace

// A missing job or credential gives an empty name, which mayActOnJob matches to nobody, so such a
// job is left to daemons and administrators.
string WmDaemon::jobOwner(Job* job) {
    Credential* c = job != nullptr ? job->credential() : nullptr;
    return c != nullptr ? c->userName() : string("");
}

// Turns the id of an order into the ids of the steps it covers: a step id gives itself, without a
// check that the step exists, and a job id gives the steps of that job. False means that the id
// cannot be converted or its job is not found. A job without steps gives true and adds nothing.
bool WmDaemon::orderStepIds(string& id, const char* order, std::vector<string>& ids) {
    const char* label = "bool WmDaemon::orderStepIds(string&, const char*, std::vector<string>&)";
    std::unique_ptr<ProcId> proc = ConvertToProcId(id);
    if (!proc) {
        dprintfx(D_ALWAYS, "%s: Can not get proc id %s.\n", order, peerText(id).c_str());
        return false;
    }
    if (!proc->namesJob()) {
        ids.push_back(id);
        return true;
    }
    ScheddJob* sj = findJob(id);
    if (sj == nullptr) {
        dprintfx(D_ALWAYS, "%s_STEP: No ScheddJob found for job %s.\n", order, peerText(id).c_str());
        dprintfx(D_ALWAYS, "%s_STEP: Assuming job %s already removed.\n", order, peerText(id).c_str());
        return false;
    }
    // The shared lock covers just the walk of the step list. Callers get ids, not pointers, and
    // lock each step later on their own, so they must expect that a step is gone by then.
    sj->ShareLock(label);
    JobStepList::cursor_t cursor = nullptr;
    while (Step* step = sj->_job->steps()->next(cursor)) ids.push_back(step->id());
    sj->UnLock(label);
    sj->rel_jobRef(label);
    return true;
}

bool WmDaemon::mayActOnJob(QvStream& stream, const string& requested, const string& owner) {
    if (SecurityUsers::isDaemon(stream) || QvNetProcess::verify_sec_admin(stream)) return true;
    string acting = SecurityUsers::actingUser(stream, requested.c_str());
    // The empty test matters because an unknown owner is an empty string too, and two empty names
    // would otherwise match.
    return !acting.empty() && acting == owner;
}

// Requeues the steps the order covers and sends one ack for them together: 1 when no step failed,
// -2 refused, -3 wrong state, -4 unusable id or step not found. If a field cannot be read, it
// returns without an ack.
void WmDaemon::jobIdleCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobIdleCommand(QvStream&)";
    dprintfx(D_ALWAYS, "IDLE command received.\n");
    string id, user;
    if (!stream.route(id)) {
        dprintfx(D_ALWAYS, "IDLE: Cannot receive stepid from API.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobIdle stepid %s\n", peerText(id).c_str());
    if (!stream.route(user)) {
        dprintfx(D_ALWAYS, "IDLE: Cannot receive user name from API.\n");
        return;
    }
    dprintfx(D_ALWAYS, "Got IDLE command for step %s.\n", peerText(id).c_str());
    std::vector<string> ids;
    if (!orderStepIds(id, "IDLE", ids)) {
        send_ack(stream, -4);
        return;
    }
    int result = 1;
    for (const string& sid : ids) {
        ScheddStep* ss = findStep(sid, label);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "IDLE: Cannot find step %s. Sending Step::STATE_REMOVED to API.\n",
                     peerText(sid).c_str());
            reportRemoved(sid);
            // A missing step does not end the loop. If the first of three steps is gone, the other
            // two are still tried and the ack is -4, unless one of them replaces it with -2 or -3.
            result = -4;
            continue;
        }
        if (!mayActOnJob(stream, user, jobOwner(ss->step->job()))) {
            dprintfx(D_ALWAYS, "IDLE: User %s can not idle step %s\n",
                     SecurityUsers::actingUser(stream, user.c_str()).c_str(), peerText(sid).c_str());
            ss->rel_stepRef(label);
            result = -2;
            break;
        }
        // The state is tested and changed under one hold of the step lock, so that it cannot
        // change between idleable and requeueStep.
        ss->Lock(label);
        bool ok = idleable(ss->step->state());
        if (ok) {
            requeueStep(ss, Step::STATE_IDLE);
            ss->step->preemptingStepId(string(""));
            preserveStep(ss->step);
        } else {
            dprintfx(D_ALWAYS, "IDLE: Step %s not vacated, rejected or hold.  Unable to idle.\n",
                     peerText(sid).c_str());
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
        // Unlike a missing step, one in the wrong state ends the loop. Steps requeued before it
        // stay requeued, so -3 does not mean that nothing changed.
        if (!ok) {
            result = -3;
            break;
        }
    }
    if (!send_ack(stream, result))
        dprintfx(D_ALWAYS, "IDLE: Error sending ack to API for step %s.\n", peerText(id).c_str());
}

// Deletes a whole job or leaves it whole. The ack is 0 when deleted, 1 not found, 2 refused and 3
// when a step is running; the removal is reached only with 0.
void WmDaemon::jobDeleteCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobDeleteCommand(QvStream&)";
    dprintfx(D_ALWAYS, "DELETE command received.\n");
    string id, user;
    if (!stream.route(id)) {
        dprintfx(D_ALWAYS, "DELETE: Cannot receive job id from RM API.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobDelete jobid %s\n", peerText(id).c_str());
    if (!stream.route(user)) {
        dprintfx(D_ALWAYS, "DELETE: Cannot receive user name from API.\n");
        return;
    }
    int ack = 0;
    ScheddJob* sj = findJob(id);
    if (sj == nullptr) {
        dprintfx(D_ALWAYS, "%s: Job %s not found\n", label, peerText(id).c_str());
        ack = 1;
    } else if (!mayActOnJob(stream, user, jobOwner(sj->_job))) {
        dprintfx(D_ALWAYS, "DELETE: User %s can not delete job %s\n",
                 SecurityUsers::actingUser(stream, user.c_str()).c_str(), peerText(id).c_str());
        ack = 2;
    } else {
        Job* job = sj->_job;
        // For write across the scan and the removal: no step of the job
        // may start or be looked up half removed in between.
        lockScheddTree(label);
        JobStepList::cursor_t cursor = nullptr;
        while (Step* step = job->steps()->next(cursor)) {
            ScheddStep* ss = doFindStep(step->id(), label);
            // A step without a ScheddStep cannot block the delete.
            if (ss == nullptr) continue;
            bool running = ss->step->isRunningLike();
            if (running)
                dprintfx(D_ALWAYS, "%s: Job %s not deleted because step %s in %s state\n", label,
                         peerText(id).c_str(), ss->ssid.c_str(), ss->step->stateName());
            ss->rel_stepRef(label);
            if (running) {
                ack = 3;
                break;
            }
        }
        // doDeleteJob comes last because the two calls before it still use the job, which must not
        // be touched afterwards.
        if (ack == 0) {
            clearSpoolFiles(job, 1, true);
            if (jobQueue != nullptr) jobQueue->terminate(*job);
            doDeleteJob(job);
        }
        unlockScheddTree(label);
    }
    // The reference from findJob is held until the tree is unlocked, and there is none to give
    // back when the job was not found.
    if (sj != nullptr) sj->rel_jobRef(label);
    if (!send_ack(stream, ack))
        dprintfx(D_ALWAYS, "DELETE: Error sending ack to RM API for step %s.\n", peerText(id).c_str());
    if (ack == 0) dprintfx(D_FULLDEBUG, "%s: Job %s removed\n", label, peerText(id).c_str());
}
