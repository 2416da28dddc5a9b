// The requests of a job's programs through the API: whether a job still
// exists (72), the completion of an interactive job (89) and the step
// control (220). Only the job's owner, an administrator or a daemon may
// complete or control a job: the acting user is the connection's verified
// one (a daemon may act for the user it names), never a name the request
// carries alone.
#include <vector>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "TerminateType.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/TextFunctions.h"

namespace {

// The job id and the submission time of a job request (72, 89); false,
// logged under `name`, when either cannot be read.
bool readJobRequest(QvStream& stream, const char* name, string& id, int& submitted) {
    if (!stream.route(id)) {
        dprintfx(D_ALWAYS, "%s: Error receiving job id from API.\n", name);
        return false;
    }
    if (!stream.route(submitted)) {
        dprintfx(D_ALWAYS, "%s: Error receiving job submission time from API.\n", name);
        return false;
    }
    dprintfx(D_ALWAYS, "%s: Received job id %s submission time %s from API.\n", name, peerText(id).c_str(),
             NLS_Time_r((time_t)submitted).c_str());
    return true;
}

// With the step lock: whether the request may act on the step. A container
// step may only be removed, and only by an administrator or a daemon
// (`privileged`). `acting` names the requester in the refusals.
bool mayTerminate(QvStream& stream, ScheddStep* ss, int type, const string& verify, bool privileged,
                  const string& acting) {
    const char* sid = ss->ssid.c_str();
    if (!WmDaemon::mayActOnJob(stream, verify, WmDaemon::jobOwner(ss->step->job()))) {
        dprintfx(D_ALWAYS, "TERMINATE: User %s can not terminate step %s\n", acting.c_str(), sid);
        return false;
    }
    if (!ss->step->containerStep()) return true;
    if (type != TERMINATE_BY_REMOVE) {
        dprintfx(D_ALWAYS,
                 "TERMINATE: User %s can not vacate or send a signal to step %s because it is a container step\n",
                 acting.c_str(), sid);
        return false;
    }
    if (!privileged) {
        dprintfx(D_ALWAYS, "TERMINATE: User %s can not terminate step %s\n", acting.c_str(), sid);
        dprintfx(D_ALWAYS, "Step %s is container step which can not be terminated by non-administrator\n", sid);
        return false;
    }
    return true;
}

}  // namespace

void WmDaemon::jobCheckRequest(QvStream& stream) {
    string id;
    int submitted = 0;
    int answer = readJobRequest(stream, "JobCheckCmd", id, submitted) ? jobCheckCommand(id, submitted) : -1;
    if (!send_ack(stream, answer)) dprintfx(D_ALWAYS, "JobCheckCmd: Error sending reply to API.\n");
}

void WmDaemon::completeJobRequest(QvStream& stream) {
    const char* label = "void WmDaemon::completeJobRequest(QvStream&)";
    string id;
    int submitted = 0;
    int answer = -1;
    if (readJobRequest(stream, "CompleteJobCmd", id, submitted)) {
        ScheddJob* sj = findJob(id);
        if (sj == nullptr) {
            dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot find ScheddJob for job %s.\n", peerText(id).c_str());
        } else {
            sj->ShareLock(label);
            string owner = jobOwner(sj->_job);
            sj->UnLock(label);
            sj->rel_jobRef(label);
            // The request names no user: the connection's verified one acts.
            if (mayActOnJob(stream, string(""), owner))
                answer = completeJobCommand(id, (time_t)submitted);
            else
                dprintfx(D_ALWAYS, "CompleteJobCmd: The sender may not complete job %s.\n", peerText(id).c_str());
        }
    }
    if (!send_ack(stream, answer)) dprintfx(D_ALWAYS, "CompleteJobCmd: Error sending reply to API.\n");
}

int WmDaemon::jobCheckCommand(string& job_id, time_t submission_time) {
    const char* label = "int WmDaemon::jobCheckCommand(string&, time_t)";
    ScheddJob* sj = findJob(job_id);
    if (sj == nullptr) {
        dprintfx(D_ALWAYS, "JobCheckCmd: Cannot find ScheddJob for job %s.\n", peerText(job_id).c_str());
        return -1;
    }
    int rc = -1;
    sj->ShareLock(label);
    Job* job = sj->_job;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "JobCheckCmd: Cannot locate job with id=%s.\n", peerText(job_id).c_str());
    } else if (job->submitTime() == submission_time) {
        dprintfx(D_FULLDEBUG, "JobCheckCmd: found job with id=%s submission time %s.\n", peerText(job_id).c_str(),
                 NLS_Time_r(submission_time).c_str());
        rc = 0;
    } else {
        dprintfx(D_ALWAYS, "JobCheckCmd: found wrong job with id=%s submission time %s.\n", peerText(job_id).c_str(),
                 NLS_Time_r(job->submitTime()).c_str());
    }
    sj->UnLock(label);
    sj->rel_jobRef(label);
    return rc;
}

void WmDaemon::jobControlSignalCommand(QvStream& stream) {
    const char* label = "WmDaemon::JobControlSignalCommand";
    string id, user, verify;
    int type = 0, signal = 0, signal_given = 0;
    const char* unread = nullptr;
    if (!stream.route(id))
        unread = "step id";
    else if (!stream.route(user))
        unread = "user name";
    else if (!stream.route(type))
        unread = "terminate type";
    else if (!stream.route(verify))
        unread = "verify user name";
    else if (!stream.route(signal))
        unread = "signal";
    else if (!stream.route(signal_given))
        unread = "sig_from_user";
    if (unread != nullptr) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving %s from API.\n", unread);
        send_ack(stream, -1);
        return;
    }
    if (id.empty()) {
        dprintfx(D_FULLDEBUG, "TERMINATE_STEP: Step id sent by API was NULL. Sending API -1 ack.\n");
        send_ack(stream, -1);
        return;
    }
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Step %s will be terminated by %s.\n", peerText(id).c_str(), terminateTypeName(type));
    std::vector<string> ids;
    if (!orderStepIds(id, "TERMINATE", ids)) {
        send_ack(stream, -2);
        return;
    }
    // Who acts goes into the steps' messages, not whom the request names.
    string acting = SecurityUsers::actingUser(stream, user.c_str());
    bool privileged = SecurityUsers::isDaemon(stream) || QvNetProcess::verify_sec_admin(stream);
    int* sig = signal_given != 0 ? &signal : nullptr;
    // -2 and -4 carry over to the answers for the later steps.
    int result = 1;
    for (const string& sid : ids) {
        ScheddStep* ss = findStep(sid, label);
        if (ss != nullptr && ss->step->job() == nullptr) {
            ss->rel_stepRef(label);
            ss = nullptr;
        }
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "TERMINATE_STEP: No ScheddStep found for step %s.\n", sid.c_str());
            dprintfx(D_ALWAYS, "TERMINATE_STEP: Assuming step %s already removed.\n", sid.c_str());
            send_ack(stream, -2);
            reportRemoved(sid);
            result = -2;
            continue;
        }
        ss->Lock(label);
        if (!mayTerminate(stream, ss, type, verify, privileged, acting)) {
            ss->UnLock(label);
            ss->rel_stepRef(label);
            send_ack(stream, -3);
            return;
        }
        if (terminateStep(ss, type, acting, sig) == TERMINATE_BY_SIGNAL) {
            if (sig != nullptr) {
                sendCommands(ss, ss->step, SignalJobCmd, sig);
            } else {
                dprintfx(D_ALWAYS, "SIGNAL_STEP: Can not get signal value for step %s.\n", sid.c_str());
                result = -4;
            }
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
        if (!send_ack(stream, result))
            dprintfx(D_ALWAYS, "TERMINATE_STEP: Error sending ack to API for step %s.\n", sid.c_str());
    }
}
