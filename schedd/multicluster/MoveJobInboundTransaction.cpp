/*
 * Takes an order to move a job to another cluster, puts the job's steps on a move hold and looks
 * for an outbound daemon for the target. do_command reads and acknowledges the parameters, then
 * runs holdSteps and, only when that gives 0, startTransfer. The first nonzero code ends the run,
 * and do_command reports it to the waiting command and asks for the holds to be released. The
 * parameters and the job record are counted references, so each way out after they are taken has
 * to give them back.
 */
#include "MoveJobInboundTransaction.h"

#include "RemoteCmdResults.h"
#include "config/MClusterLists.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/MoveJobParms.h"
#include "job/QvHoldParms.h"
#include "job/ReturnData.h"
#include "job/StepVars.h"
#include "process/WmDaemon.h"
#include "records/ScheddJob.h"
#include "records/ScheddStep.h"
#include "records/WmJob.h"
#include "records/WmStep.h"
#include "util/Dprintf.h"

namespace {

const char* const LABEL = "MoveJobInboundTransaction";

const char* programName() { return WmDaemon::theWmDaemon->myName(); }

// The move's fields of the job's cluster information; a job without one
// gets it, naming its submitting user, cluster and job-queue daemon.
void recordMove(WmJob* job, RemoteCmdParms* route, const string& target) {
    ClusterInfo* info = job->clusterInfo();
    string origin = route != nullptr ? route->orig_cluster : WmDaemon::localClusterName();
    if (info == nullptr) {
        info = new ClusterInfo();
        Credential* owner = job->credential();
        if (owner != nullptr) info->submittingUser(owner->userName());
        info->submittingCluster(origin);
        // The history entry belongs to the creating branch: holdSteps calls this for each step it
        // holds, and a later call would otherwise add the host again.
        info->appendScheddHistory(job->host());
        info->_jobid_schedd = job->host();
        job->clusterInfo(info);
    }
    info->schedulingCluster(target);
    info->sendingCluster(origin);
    info->requestedCluster(target);
    info->_cmd_cluster = origin;
    if (route != nullptr) info->_cmd_host = route->orig_host_name;
    info->metricRequest(0);
    info->transferRequest(1);
    // Cleared first so that repeated calls leave one entry: three held steps mean three calls, yet
    // the list still holds only the target.
    info->requestedClusterList().clear();
    info->requestedClusterList().insert(target);
    if (route != nullptr) job->socketPort(route->socket_port);
}

void logMuster(const string& message) {
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
}

}  // namespace

void MoveJobInboundTransaction::do_command() {
    stream->decode();
    Element* element = nullptr;
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    MoveJobParms* parms = read ? dynamic_cast<MoveJobParms*>(element) : nullptr;
    if (parms == nullptr) {
        dprintfx(D_ALWAYS, "MoveJob: Cannot receive command parameters.\n");
        Element::discard(element);
        status = 0;
        return;
    }
    parms->get_ref(LABEL);
    status = send_ack(-1);
    if (!status) {
        dprintfx(D_ALWAYS, "MoveJob: Error sending ack to central manager.\n");
        parms->rel_ref(LABEL);
        return;
    }
    // From here the exchange counts as done; a move that fails later is reported through the
    // return data, not through status.
    status = 1;

    string message;
    bool already_moving = false;
    int rc = 0;
    ScheddJob* sj = WmDaemon::theWmDaemon->findJob(parms->job_id);
    if (sj == nullptr) {
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 56, 1, "%s: Cannot move job %s because the job was not found.\n",
                     programName(), parms->job_id.c_str());
        rc = -33;
    } else {
        rc = holdSteps(parms, sj, message, already_moving);
        if (rc == 0) rc = startTransfer(parms, sj, message);
        if (rc == 0) {
            // The transfer reports from here on; the holds stay until the
            // target cluster answers.
            sj->rel_jobRef(LABEL);
            parms->rel_ref(LABEL);
            return;
        }
    }

    if (!message.empty()) dprintfx(D_ALWAYS, "%s", message.c_str());
    if (parms->remoteCmdParms() != nullptr)
        QvNetProcess::sendCmdReturnData(parms->remoteCmdParms(), CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, MoveJobCmd, rc,
                                        message);
    // A failure part way leaves earlier steps held: with an idle first step and a running second
    // one, the first already carries the flag when -32 comes back. The release therefore goes out
    // for the whole job, but not when the hold that was found belongs to another move.
    if (!already_moving) WmDaemon::theWmDaemon->holdJob(parms->job_id, QV_HOLD_REL_MOVE_JOB);
    if (sj != nullptr) sj->rel_jobRef(LABEL);
    parms->rel_ref(LABEL);
}

int MoveJobInboundTransaction::holdSteps(MoveJobParms* parms, ScheddJob* sj, string& message, bool& already_moving) {
    WmDaemon* wm = WmDaemon::theWmDaemon;
    std::vector<string> ids;
    // Only the ids are collected under the job's lock, which is dropped before a step is locked. A
    // step that has gone in the meantime is not found below and is skipped.
    sj->ShareLock(LABEL);
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = sj->_job->steps()->next(cursor); s != nullptr; s = sj->_job->steps()->next(cursor))
        ids.push_back(s->id());
    sj->UnLock(LABEL);
    const char* job_id = parms->job_id.c_str();
    for (const string& id : ids) {
        ScheddStep* ss = wm->findStep(id, LABEL);
        if (ss == nullptr) continue;
        // The state check, the flag and the store share one hold of the step's lock, so that a
        // second move cannot slip in between the test and the setting of the flag.
        ss->Lock(LABEL);
        WmStep* step = ss->step;
        int rc = 0;
        if (step->state() != Step::STATE_IDLE) {
            dprintfToBuf(message, D_CATALOG | D_ALWAYS, 56, 2,
                         "%s: 2512-383 Cannot move job %s because step %s is not in an idle state. Current state is %s\n",
                         programName(), job_id, id.c_str(), step->stateName());
            rc = -32;
        } else if (step->flags() & Step::FLAG_MOVE_JOB_HOLD) {
            dprintfToBuf(message, D_CATALOG | D_ALWAYS, 56, 7,
                         "%s: 2512-388 Cannot move job %s because the job is already in the process of being moved.\n",
                         programName(), job_id);
            rc = -32;
            already_moving = true;
        } else {
            // Saved before the flag is added, so the saved word does not contain the hold that
            // this move sets.
            if (step->stepVars() != nullptr) step->stepVars()->savedFlags(step->flags());
            step->flags(step->flags() | Step::FLAG_MOVE_JOB_HOLD);
            recordMove(sj->_job, parms->remoteCmdParms(), parms->cluster_name);
            if (wm->preserveStep(step) != 0) {
                dprintfToBuf(message, D_CATALOG | D_ALWAYS, 56, 3,
                             "%s: Cannot move job %s because update of job queue on %s failed.\n", programName(), job_id,
                             wm->myHostName().c_str());
                rc = -34;
            }
        }
        if (rc != 0) logMuster(message);
        ss->UnLock(LABEL);
        ss->rel_stepRef(LABEL);
        if (rc != 0) return rc;
    }
    return 0;
}

int MoveJobInboundTransaction::startTransfer(MoveJobParms* parms, ScheddJob* sj, string& message) {
    (void)sj;
    const string& target = parms->cluster_name;
    QvMachine* self = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    // The configured list is read only if this machine is not itself an outbound machine for the
    // target. A local machine of another type, which the cast turns into null, goes to the list as
    // well.
    if (self == nullptr || self->amIOutboundMachine(target) != 1) {
        SimpleVector<QvMachine*> outbound;
        int listed = getLocalOutboundScheddList(target, outbound);
        // The range test relies on the numeric order of the list codes. Codes in the range end in
        // -4 with a message, while another failing code is handed back unchanged and without one.
        if (listed >= MCLUSTER_NOT_CONFIGURED && listed <= MCLUSTER_NO_MACHINES) {
            int set = listed <= MCLUSTER_UNKNOWN_CLUSTER ? 1 : 56;
            dprintfToBuf(message, D_CATALOG | D_ALWAYS, set, 133,
                         "%s: 2512-256 An outbound schedd for cluster %s is not configured.\n", programName(),
                         target.c_str());
            return -4;
        }
        if (listed != MCLUSTER_LIST_OK) return listed;
    }
    // The remote job road (the transfer and its forward through a local
    // outbound daemon) is not in this daemon yet.
    dprintfx(D_ALWAYS, "(MUSTER) %s: NOT IMPLEMENTED: the transfer of job %s to cluster %s.\n", LABEL,
             parms->job_id.c_str(), target.c_str());
    return -1;
}
