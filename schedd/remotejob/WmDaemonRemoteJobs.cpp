// A job of another cluster taken into this daemon: the cluster's include
// and exclude lists, the moved steps' flags, the checkpoint executable, the
// store, and the announcements.
#include <unistd.h>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/MClusterLists.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "job/AddJobRmEvent.h"
#include "job/ClusterInfo.h"
#include "job/ReturnData.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "RemoteJobOutboundTransaction.h"
#include "config/QvMachine.h"
#include "process/WmDaemon.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"

namespace {

const char* const LABEL = "WmDaemon::processRemoteJob";
// Only jobs carrying this scheduler id are queued, counted and scheduled by processRemoteJob; a
// job with another id is just announced through the event.
const char* const OWN_SCHEDULER_ID = "_Quiverstak_scheduler_ID_";
const int CHECKPOINT_YES = 3;
const int CHECKPOINT_INTERVAL = 5;

// Gives "/usr/bin" for "/usr/bin/app", "/" for "/app" and an empty string for a bare "app". The
// slash at position 0 needs its own case, as cutting there would leave nothing.
string directoryOf(const string& path) {
    int slash = path.rfind('/');
    return slash <= 0 ? string(slash == 0 ? "/" : "") : path.substr(0, slash);
}

}  // namespace

// Returns 0 when the job is taken, or -1 with the reason in msg. Everything that can refuse the
// job comes before the submitting command is told of success and before the job is queued, so a
// refused job is never announced.
int WmDaemon::processRemoteJob(ScheddJob* sj, string& msg) {
    WmJob* job = sj->_job;
    // The first step alone decides whether the whole job counts as distributing. Such a job skips
    // the step checks and the store below, and its command gets no message from here.
    Step* first = job->steps()->first();
    bool distributing = first != nullptr && first->stepVars() != nullptr &&
                        (first->stepVars()->flags() & StepVars::STEPVARS_FLAG_DISTRIBUTE) != 0;
    dprintfx(D_MULTICLUSTER, "(MUSTER) processRemoteJob: Checking job %s for submission.\n", job->id().c_str());
    string cluster = localClusterName();
    ClusterInfo* ci = job->clusterInfo();
    bool moved = ci != nullptr && ci->transferRequest() == 1;
    int command = moved ? MoveJobCmd : JobArrivedCmd;
    const char* word = moved ? "qvmovejob" : "qvsubmit";

    // The classes and groups of every step against this cluster's lists.
    JobStepList::cursor_t cursor = nullptr;
    // All steps are checked before any of them is changed, so one excluded class or group refuses
    // the job with its steps untouched.
    for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
        StepVars* vars = step->stepVars();
        if (vars == nullptr) continue;
        if (checkClusterClassExcludeInclude(vars->jobClass(), msg) != 0) return -1;
        if (checkClusterGroupExcludeInclude(vars->group(), msg) != 0) return -1;
    }

    if (!distributing) {
        cursor = nullptr;
        for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
            // The record comes with a reference under LABEL, which each way out of this pass has
            // to release, the early return included.
            ScheddStep* record = findStep(static_cast<WmStep*>(step), LABEL);
            StepVars* vars = step->stepVars();
            // A moved job's steps get back the flags that were saved in their variables.
            if (moved && vars != nullptr) step->flags(vars->savedFlags());
            int ckpt = vars != nullptr ? vars->checkpoint() : 0;
            if (ckpt == CHECKPOINT_YES || ckpt == CHECKPOINT_INTERVAL) {
                Task* master = step->masterTask();
                string exe = master != nullptr && master->taskVars() != nullptr ? master->taskVars()->executable()
                                                                                 : string();
                // A directory that merely repeats where the executable lies is treated as not set.
                // For /home/u/app with /home/u from the job, the directory is cleared and the
                // check below looks for the executable itself. A directory such as /ckpt stays,
                // and the check is skipped.
                if (!exe.empty() && vars->ckptExecuteDirSource() == StepVars::FROM_JOB &&
                    vars->ckptExecuteDir() == directoryOf(exe)) {
                    vars->ckptExecuteDirSource(StepVars::NOT_SET);
                    vars->ckptExecuteDir(string());
                }
                // This cluster may not have the file that the sending one had. An empty executable
                // name ends here too, since access fails on an empty path.
                if (vars->ckptExecuteDir().empty() && access(exe.c_str(), F_OK) != 0) {
                    dprintfToBuf(msg, D_ALWAYS | D_CATALOG, 1, 27, "%1$s: 2512-034 File %2$s not found.\n", word,
                                 exe.c_str());
                    if (record != nullptr) record->rel_stepRef(LABEL);
                    return -1;
                }
            }
            if (record != nullptr) record->rel_stepRef(LABEL);
        }
        // Stored before anyone hears of the job, so that a job reported as submitted is one a
        // restart can read back. A missing queue counts as a failed store.
        if (jobQueue == nullptr || jobQueue->store(job) < 0) {
            dprintfx(D_ALWAYS,
                     "(MUSTER) processRemoteJob: Cannot store job %s in JobQueue. No further processing will "
                     "occur.\n",
                     job->id().c_str());
            dprintfToBuf(msg, D_ALWAYS | D_CATALOG, 2, 188, "%1$s: 2512-373 Failure storing job %2$s in JobQueue.\n",
                         "qvsubmit", job->id().c_str());
            return -1;
        }
    }

    dprintfToBuf(msg, D_ALWAYS | D_CATALOG, 2, 183, "Job %1$s has been submitted to cluster \"%2$s\"\n",
                 job->id().c_str(), cluster.c_str());
    // FINAL_DATA closes the exchange with the waiting command, so it must be the last message sent
    // for this submission.
    if (!distributing)
        QvNetProcess::sendSubmitReturnData(job, CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, command, 0, msg);
    else
        dprintfx(D_ALWAYS, "SA: Job %s has been submitted to cluster \"%s\"\n", job->id().c_str(), cluster.c_str());

    if (job->schedulerId() == OWN_SCHEDULER_ID) {
        queueJobNew(job, sj);
        // totalJobsSubmitted is shared between threads and changes only under the count lock here.
        // It grows by the number of steps: a job of three steps adds 3.
        countLock(LABEL);
        totalJobsSubmitted += job->steps()->size();
        countUnLock(LABEL);
        context_timer.wakeup();
    }
    dprintfx(D_FULLDEBUG, "Send QVR_JOB_ADD_EVENT for job %s.\n", job->id().c_str());
    AddJobRmEvent* event = AddJobRmEvent::createNew();
    event->schedulerId(job->schedulerId());
    event->job(job);
    // The lock keeps the list of registrations steady while the event is handed to it.
    _scheduler_registrations.shareLock(LABEL);
    _scheduler_registrations.queueEvent(event);
    _scheduler_registrations.unlock(LABEL);
    return 0;
}

// Starts the job on its way to another cluster; 0 means that a transaction was queued, not that
// the other side has the job. Without a ClusterInfo it returns 1 and only logs, so telling the
// command is left to the caller.
int WmDaemon::sendRemoteJob(ClusterInfo* ci, ScheddJob* sj, string& cmd_name) {
    WmJob* job = sj->_job;
    string message;
    if (ci == nullptr) {
        dprintfToBuf(message, D_ALWAYS,
                     "%s: Internal error, job does not have a clusterInfo object.  Cannot process it as a remote "
                     "job.\n",
                     cmd_name.c_str());
        dprintfx(D_ALWAYS, "(MUSTER)sendRemoteJob: %s", message.c_str());
        return 1;
    }
    // Only the first requested cluster counts. metricProcess therefore cuts the list down to the
    // chosen one before it calls this.
    string destination = ci->requestedClusterList().size() > 0 ? ci->requestedClusterList()[0] : string();
    dprintfx(D_MULTICLUSTER, "(MUSTER)Received request to send job to cluster %s\n", destination.c_str());
    string me = myHostName();
    ci->localOutboundSchedds().insert(me);
    SimpleVector<QvMachine*> list;
    int rc = getRemoteInboundScheddList(destination, list, message);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "(MUSTER)sendRemoteJob: %s", message.c_str());
        QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, -1, -4, message);
        return rc;
    }
    QvMachine* own = ownMachine();
    // This host can itself be the first inbound host of the destination. Then the job goes through
    // the local queue of its own machine instead of being sent out, and the list is emptied first.
    if (own != nullptr && list.size() > 0 && list[0] != nullptr && list[0]->getName() == me) {
        list.clear();
        RemoteOnLocalOutboundTransaction* local =
            new RemoteOnLocalOutboundTransaction(RemoteJobCmd, SockStream, sj, list, cmd_name, own);
        own->queueLocalTransaction(local);
    } else {
        SubmitRemoteJobOutboundTransaction* send =
            new SubmitRemoteJobOutboundTransaction(RemoteJobCmd, SockStream, sj, list, cmd_name);
        // The fields are set before queueOnCurrent, because the transaction may run as soon as it
        // is queued.
        send->ack = 1;
        if (cmd_name == "DistributeJob") {
            send->distributing = true;
            send->cluster_name = string();
        }
        send->queueOnCurrent();
    }
    // Intermediate, since the outcome is still open: the final message follows once the other
    // cluster has answered.
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 2, 185, "Job %1$s assigned to local outbound Schedd %2$s.\n",
                 job->id().c_str(), me.c_str());
    QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, INTERMEDIATE_DATA, -1, 0, message);
    return 0;
}

// Runs on the thread started by invokeClusterMetric, whose reference keeps sj valid. The job
// leaves here either on its way to the chosen cluster or ended, with the command told why.
void WmDaemon::metricProcess(ScheddJob* sj) {
    WmJob* job = sj->_job;
    string chosen, message;
    ClusterInfo* ci = job->clusterInfo();
    bool ended = false;
    if (ci == nullptr || chooseCluster(sj, chosen, message) != 0) {
        ended = true;
    } else {
        ci->metricRequest(0);
        ci->schedulingCluster(chosen);
        string local = localClusterName();
        ci->submittingCluster(local);
        ci->sendingCluster(local);
        // The chosen cluster replaces the whole request. If the job asked for south and east and
        // the exit printed east, the list becomes just east, which sendRemoteJob then reads as
        // entry 0.
        ci->requestedClusterList().clear();
        ci->requestedClusterList().insert(chosen);
        QvMachine* own = ownMachine();
        string word("qvsubmit");
        // An outbound machine for the chosen cluster sends the job itself. Any other daemon, or
        // one that does not know its own machine, forwards it to the outbound hosts on the list.
        if (own != nullptr && own->amIOutboundMachine(chosen)) {
            if (sendRemoteJob(ci, sj, word) != 0) {
                dprintfToBuf(message, D_ALWAYS | D_CATALOG, 2, 189,
                             "%1$s: 2512-374 Error occured processing remote job %2$s.\n", "qvsubmit",
                             job->id().c_str());
                ended = true;
            }
        } else {
            SimpleVector<QvMachine*> outbound;
            // A failed lookup and an empty list are treated alike, as there is no host to forward
            // to either way.
            if (getLocalOutboundScheddList(chosen, outbound) != 0 || outbound.size() == 0) {
                dprintfToBuf(message, D_ALWAYS | D_CATALOG, 1, 133,
                             "%1$s: 2512-256 An outbound schedd for cluster \"%2$s\" is not configured.\n", "qvsubmit",
                             chosen.c_str());
                ended = true;
            } else {
                ForwardRemoteJobOutboundTransaction* forward =
                    new ForwardRemoteJobOutboundTransaction(ForwardRemoteJobCmd, SockStream, sj, outbound, word);
                forward->queueOnCurrent();
            }
        }
    }
    if (!ended) return;
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
    // The command is told first, while the job still holds what is needed to reach it; the spool
    // files and the job itself go afterwards.
    QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, -1, -1, message);
    clearSpoolDirectory(job, 1);
    terminateJob(job, 0, 0);
}
