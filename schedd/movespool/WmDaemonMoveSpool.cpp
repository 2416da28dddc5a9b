// Jobs taken over from a failed job-queue daemon: telling the machines of
// their active steps that this daemon manages them now, the recovery of a
// step whose machine missed that, and each job's end of the move (the
// deferred manager resets after the last job, the ZOR process, the
// result). Lock order: the job record, then its steps.
#include "MoveSpoolJobsOutboundTransactions.h"
#include "MoveSpoolResults.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "job/ReturnData.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

// Decides whether a step's machines must be told of the new manager. A state not listed here, such
// as idle, gives false, so the step is neither contacted nor counted; a state added to Step later
// falls there too until it is listed.
bool activeForMove(Step::state_code s) {
    switch (s) {
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_RUNNING:
    case Step::STATE_COMPLETE_PENDING:
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_REMOVE_PENDING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        return true;
    default:
        return false;
    }
}

// Reads and clears a reset request under its lock.
bool takeResetRequest(bool& flag, Semaphore& lock, const char* name) {
    SEM_READ_LOCK(lock, name);
    bool set = flag;
    SEM_UNLOCK(lock, name);
    // With no request pending the write lock is not taken and the caller sends no reset.
    if (!set) return false;
    SEM_WRITE_LOCK(lock, name);
    // Clearing the flag uses the request up, so a later last job sends no reset unless one was
    // asked for again.
    flag = false;
    SEM_UNLOCK(lock, name);
    return true;
}

}  // namespace

// Only records the wish; checkMoveSpoolStartdCompletion sends the reset at the job flagged last.
// Requests collapse into one: if jobs 5 and 6 both ask and 6 is the last, the central manager is
// reset once.
void WmDaemon::pleaseSendResetCM() {
    SEM_WRITE_LOCK(sendResetCM_lock, "sendResetCM_lock");
    sendResetCM = true;
    SEM_UNLOCK(sendResetCM_lock, "sendResetCM_lock");
}

// Has its own flag and lock, so a job of an outside scheduler can have the resource manager reset
// without the central manager.
void WmDaemon::pleaseSendResetResmgr() {
    SEM_WRITE_LOCK(sendResetResmgr_lock, "sendResetResmgr_lock");
    sendResetResmgr = true;
    SEM_UNLOCK(sendResetResmgr_lock, "sendResetResmgr_lock");
}

// Keeps two counts: machines still to answer on each step, and steps still waiting on the job.
// With step 0 running on hostC and hostD and step 1 idle, step 0 counts 2 machines and the job
// counts 1 step. It changes the job's count without locking the job, and the lock order puts the
// job's lock before a step's, so that lock belongs to the caller.
void WmDaemon::sendMoveSpoolStartdUpdates(WmJob* job, int last_job) {
    const char* label = "void WmDaemon::sendMoveSpoolStartdUpdates(WmJob*, int)";
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        string sid = s->id();
        dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Processing step %s.\n", label, sid.c_str());
        ScheddStep* ss = findStep(sid, label);
        if (ss == nullptr) continue;
        ss->Lock(label);
        WmStep* step = ss->step;
        if (activeForMove(step->state())) {
            dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Need to contact %d machines for step %s\n", label,
                     ss->machineCount(), sid.c_str());
            int queued = 0;
            for (int i = 0; i < ss->machineCount(); i++) {
                QvMachine* m = ss->machineAt(i);
                if (m == nullptr) {
                    dprintfx(D_ALWAYS, "%s: Unable to queue MoveSpoolJobsStartdOutbound to index %d.\n", label, i);
                    continue;
                }
                // Counted before the update is queued, so that an answer cannot lower the count
                // before its machine was added.
                step->movespool_machine_count++;
                dprintfx(D_FULLDEBUG, "%s: movespool_machine_count = %d\n", label, step->movespool_machine_count);
                dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Sending MoveSpoolJobsStartdOutbound to %s.\n", label,
                         m->getName().c_str());
                m->queueStartd(new MoveSpoolJobsStartdOutboundTransaction(job, sid, step->dispatchTime(), last_job, m));
                queued++;
            }
            // A step no update went out for owes no answer: counted, it
            // would hold the job's move open for ever.
            if (queued > 0) {
                job->movespoolStepCount(job->movespoolStepCount() + 1);
                dprintfx(D_FULLDEBUG, "%s: movespool_step_count = %d\n", label, job->movespoolStepCount());
            }
        } else if (step->state() < Step::STATE_MIGRATE_PENDING) {
            // The comparison of state values decides only whether this line is logged; nothing is
            // queued or counted either way.
            dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: No need to contact machines for step %s.\n", label,
                     sid.c_str());
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}

// Stands in for the answer of one machine: forces the step off there, then lowers the counts that
// sendMoveSpoolStartdUpdates raised. It must run once per failed update, and it does not check for
// completion itself, so checkMoveSpoolStartdCompletion has to be called afterwards.
void WmDaemon::moveSpoolStartdRecovery(const string& step_id, QvMachine* machine) {
    const char* label = "void WmDaemon::moveSpoolStartdRecovery(const string&, QvMachine*)";
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Performing recovery on step %s.\n", label, step_id.c_str());
    string sid = step_id;
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not obtain step in order to change it's state.\n", label);
        return;
    }
    // The job's lock before the step's, as every holder of both takes them.
    ScheddJob* sj = ss->schedd_job;
    if (sj != nullptr) {
        sj->get_jobRef(label);
        sj->Lock(label);
    }
    ss->Lock(label);
    // Stays -1 when the machine is null or not among the step's machines. Nothing is forced then,
    // but the count below still falls, since no other answer is due for that update.
    int index = -1;
    for (int i = 0; i < ss->machineCount(); i++)
        if (machine != nullptr && ss->machineAt(i) == machine) index = i;
    if (index >= 0) {
        string reason;
        reason.sprintf("The update of schedd_host for step %s on %s failed.", step_id.c_str(),
                       machine->getName().c_str());
        // The step's state picks the action: a running step is forced idle, a remove-pending one
        // removed and a pending one rejected.
        forceByState(ss, index, reason);
    }
    int left = --ss->step->movespool_machine_count;
    dprintfx(D_FULLDEBUG, "%s: movespool_machine_count = %d\n", label, left);
    // Only the step's last machine lowers the job's count. With two machines the first recovery
    // leaves 1 and the job's count stands; the second leaves 0 and the job's count drops by one.
    if (left == 0 && sj != nullptr) {
        WmJob* job = sj->_job;
        job->movespoolStepCount(job->movespoolStepCount() - 1);
        dprintfx(D_FULLDEBUG, "%s: movespool_step_count = %d\n", label, job->movespoolStepCount());
    }
    ss->UnLock(label);
    ss->rel_stepRef(label);
    if (sj != nullptr) {
        sj->UnLock(label);
        sj->rel_jobRef(label);
    }
}

// Ends the job's move: resets first, then the ZOR process, then the result. It takes no job lock,
// so calls for the same job must be serialized by the caller for the completed flag to let just
// one through.
void WmDaemon::checkMoveSpoolStartdCompletion(WmJob* job, int last_job) {
    const char* label = "void WmDaemon::checkMoveSpoolStartdCompletion(WmJob*, int)";
    // Every answer and every recovery checks; the machines' last two may
    // both find the count at 0, and the command must hear of the job once.
    if (job->movespoolStepCount() != 0 || job->movespoolCompleted()) return;
    job->movespoolCompleted(true);
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Step Count is zero.\n", label);
    // For an earlier job the requests stay set, so the managers are not reset while more jobs are
    // still to come.
    if (last_job == 1) {
        if (takeResetRequest(sendResetCM, sendResetCM_lock, "sendResetCM_lock")) {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Processed last job now calling resetCM.\n", label);
            resetCM();
        }
        if (takeResetRequest(sendResetResmgr, sendResetResmgr_lock, "sendResetResmgr_lock")) {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Processed last job now calling resetResmgr.\n", label);
            resetResMgr();
        }
    }
    if (job->step_type == Job::INTERACTIVE) {
        string host = job->submitHost();
        Machine* m = host.empty() ? nullptr : Machine::find_machine(host.c_str());
        if (m != nullptr) {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS)%s: Sending transaction to ZOR on port %d on machine %s \n", label,
                     job->apiPort(), host.c_str());
            Machine::queueTransaction(m, "API", job->apiPort(), new MoveSpoolJobsAPIOutboundTransaction(job),
                                      SockStream, 0);
        } else {
            // A submit host that is empty or unknown is only logged; the move still counts as
            // successful and the result below goes out.
            dprintfx(D_ALWAYS,
                     "(MOVE_SPOOL_JOBS)%s: Could not find machine object for job's submitHost in order to contact "
                     "ZOR process.\n",
                     label);
        }
    }
    string text = moveSpoolMovedText(job->resmgrjobid());
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", label, text.c_str());
    // Return code 0 with delete_job 1 tells the command that the job is moved and its record in
    // the failed spool may go.
    sendMoveSpoolResult(job, 0, text, 1);
}

// The two values are independent: a duplicate job gets return code -1 with delete_job 1, as its
// old record may go, while a daemon that is not fenced gets -44 with 0, which keeps the record.
// The address comes from the job, so the job must still exist here.
void WmDaemon::sendMoveSpoolResult(WmJob* job, int rc, const string& message, int delete_job) {
    sendMoveSpoolReturnData(job, FINAL_DATA, rc, message, job->movespoolPort(), job->movespoolHost(), delete_job);
}

// The spool files go first, while the job record that leads to them is still in place. No result
// is sent from here; the command has to be told separately.
void WmDaemon::dropMovedJob(WmJob* job) {
    clearSpoolDirectory(job, 1);
    terminateJob(job, 0, false);
}
