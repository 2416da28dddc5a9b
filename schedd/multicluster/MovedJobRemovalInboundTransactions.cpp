/*
 * Finishes a job here after a move: the user is mailed and the job's steps are removed, or the job
 * is kept and its hold released. Both commands read the job id, acknowledge, find the job through
 * jobOf and then use mailJobUser and removeSteps in that order. They differ in the text of the
 * mail and in whether the removal is quiet, and the first also reads a return code that can turn
 * the removal into a release. The reference from jobOf is held throughout and given back at each
 * exit.
 */
#include "MovedJobRemovalInboundTransactions.h"

#include <time.h>

#include "ThisClusterMachine.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/QvHoldParms.h"
#include "job/StepVars.h"
#include "process/WmDaemon.h"
#include "records/ScheddJob.h"
#include "records/ScheddStep.h"
#include "records/WmJob.h"
#include "records/WmStep.h"
#include "util/Dprintf.h"

namespace {

// The mail's heading, the line that says why and the cancel notice.
string movedJobText(const string& job_id, const string& why, const string& cancelled_on) {
    string heading;
    string notice;
    dprintfToBuf(heading, D_CATALOG | D_ALWAYS, 21, 1, "\nQuiverstack Job step: %s\n", job_id.c_str());
    dprintfToBuf(notice, D_CATALOG | D_ALWAYS, 55, 4, "The job will be cancelled on cluster %s.\n",
                 cancelled_on.c_str());
    return heading + why + notice;
}

// Mails the job's user: its first step's notify user, else the submitting
// user at the submit host, through the submitting cluster.
void mailJobUser(WmJob* job, const string& text) {
    ClusterInfo* info = job->clusterInfo();
    JobStepList::cursor_t cursor = nullptr;
    Step* first = job->steps()->next(cursor);
    StepVars* vars = first != nullptr ? first->stepVars() : nullptr;
    string user = vars != nullptr ? vars->notifyUser() : string();
    string host;
    // The host is filled in only for the fallback to the submitting user; a notify user goes out
    // with an empty host.
    if (user.empty()) {
        user = info != nullptr ? info->submittingUser() : string();
        host = job->submitHost();
    }
    string subject = job->name();
    string message = text;
    string cluster = info != nullptr ? info->submittingCluster() : string();
    // A job without cluster information, or with no submitting cluster in it, passes null instead
    // of an empty name.
    WmDaemon::theWmDaemon->sendRemoteMail(user, host, subject, message, cluster.empty() ? nullptr : &cluster);
}

// The ids of the job's steps, read under the job's lock.
std::vector<string> stepIds(ScheddJob* sj, const char* label) {
    // The list is complete before the caller removes anything, so a removal cannot pull a step
    // from under the cursor.
    std::vector<string> ids;
    sj->ShareLock(label);
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = sj->_job->steps()->next(cursor); s != nullptr; s = sj->_job->steps()->next(cursor))
        ids.push_back(s->id());
    sj->UnLock(label);
    return ids;
}

// Each step of the job says who cancelled it and is removed: by
// doJobRemoveCommand, or on a thread of its own with the central manager
// left untold (`quietly`).
void removeSteps(ScheddJob* sj, bool quietly, const char* label) {
    WmDaemon* wm = WmDaemon::theWmDaemon;
    for (const string& id : stepIds(sj, label)) {
        ScheddStep* ss = wm->findStep(id, label);
        if (ss == nullptr) continue;
        ss->Lock(label);
        string by = "quivr";
        // An interactive step gets the full sentence with the time, other steps just the name.
        // ctime_r needs 26 bytes of the buffer and ends its text with a newline of its own.
        if (ss->interactive()) {
            char when[64];
            time_t now = time(nullptr);
            string line;
            dprintfToBuf(line, D_CATALOG | D_ALWAYS, 21, 47, "The job step was cancelled by %s at: %s\n", "quivr",
                         ctime_r(&now, when));
            by = line;
        }
        ss->step->messages(by);
        if (quietly) {
            // Set before the thread starts, so that the removal finds the flag in place.
            ss->flags |= DONT_TELL_NEGOTIATOR;
            wm->startJobRemoveThread(ss, nullptr);
        } else {
            wm->doJobRemoveCommand(ss, nullptr);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}

// The job of a received id with a reference, or null (logged).
ScheddJob* jobOf(string& job_id, const char* function) {
    ScheddJob* sj = WmDaemon::theWmDaemon->findJob(job_id);
    if (sj == nullptr) dprintfx(D_ALWAYS, "%s: Job %s not found.\n", function, job_id.c_str());
    return sj;
}

}  // namespace

int RemoveMovedJobInboundTransaction::commandFilter() {
    // 0 accepts the command and 1 refuses it. A null machine is refused before its name is asked
    // for.
    return machine != nullptr && thisClusterMachine(machine->getName(), true) != nullptr ? 0 : 1;
}

void RemoveMovedJobInboundTransaction::do_command() {
    const char* function = __PRETTY_FUNCTION__;
    const char* label = "RemoveMovedJobInboundTransaction";
    dprintfx(D_ALWAYS, "%s: Received RemoveMovedJob command.\n", function);
    stream->decode();
    string job_id;
    int rc = 0;
    if (!stream->route(job_id)) {
        dprintfx(D_ALWAYS, "%s: Error receiving job id.\n", function);
        status = send_ack(-1);
        return;
    }
    if (!stream->route(rc) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "%s: Error receiving return code.\n", function);
        status = send_ack(-1);
        return;
    }
    // The 1 says that the order was read, not that the job is gone. An unknown job gets it too, so
    // the sending transaction ends as successful instead of repeating an order that has nothing to
    // act on.
    status = send_ack(1);
    ScheddJob* sj = jobOf(job_id, function);
    if (sj == nullptr) return;
    if (rc != 0) {
        dprintfx(D_ALWAYS, "%s: Remove job failed for job %s. The job will be released from hold.\n", function,
                 job_id.c_str());
        WmDaemon::theWmDaemon->holdJob(job_id, QV_HOLD_REL_MOVE_JOB);
        sj->rel_jobRef(label);
        return;
    }
    WmJob* job = sj->_job;
    ClusterInfo* info = job->clusterInfo();
    // After a move from north to south as recordMove writes it, requestedCluster is south and
    // _cmd_cluster is north, so the mail says moved to south and cancelled on north. Without
    // cluster information both names are empty.
    string target = info != nullptr ? info->requestedCluster() : string();
    string cmd_cluster = info != nullptr ? info->_cmd_cluster : string();
    string moved;
    dprintfToBuf(moved, D_CATALOG | D_ALWAYS, 55, 3, "Your job has been moved to cluster %s.\n", target.c_str());
    // Mailed before the removal, since the address comes from the job's first step or its cluster
    // information.
    mailJobUser(job, movedJobText(job_id, moved, cmd_cluster));
    dprintfx(D_ALWAYS, "%s: Job %s moved to %s. The job will be cancelled on this cluster.\n", function,
             job_id.c_str(), target.c_str());
    removeSteps(sj, false, label);
    sj->rel_jobRef(label);
}

// Takes no return code, for the command itself is the verdict: there is no branch here that
// releases the hold and keeps the job.
void RemoveDuplicateRemoteJobInboundTransaction::do_command() {
    const char* function = __PRETTY_FUNCTION__;
    const char* label = "RemoveDuplicateRemoteJobInboundTransaction";
    dprintfx(D_ALWAYS, "%s: Received RemoveDuplicateRemoteJob command.\n", function);
    stream->decode();
    string job_id;
    if (!stream->route(job_id) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "%s: Error receiving job id.\n", function);
        status = send_ack(-1);
        return;
    }
    status = send_ack(1);
    ScheddJob* sj = jobOf(job_id, function);
    if (sj == nullptr) return;
    WmJob* job = sj->_job;
    ClusterInfo* info = job->clusterInfo();
    string target = info != nullptr ? info->requestedCluster() : string();
    string duplicate;
    dprintfToBuf(duplicate, D_CATALOG | D_ALWAYS, 55, 6,
                 "This job has been submitted to cluster %s, but there is already a job with the same name on that "
                 "cluster.\n",
                 target.c_str());
    string text = movedJobText(job_id, duplicate, target);
    dprintfx(D_ALWAYS, "%s: %s", function, text.c_str());
    mailJobUser(job, text);
    removeSteps(sj, true, label);
    sj->rel_jobRef(label);
}
