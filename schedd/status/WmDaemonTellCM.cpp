// The step's state to the central manager: the report of each state, the
// counters of the ended steps, the events of rejected and vacated steps
// and the job-log entries. Callers hold the step lock; the reports are
// queued, never sent on the caller's thread.
#include "JobStatusOutboundTransaction.h"
#include "ScheddCkptParms.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "ZorEventOutboundTransaction.h"
#include "config/QvMCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"
#include "util/RASMsg.h"
#include "util/TextFunctions.h"

namespace {

// One state maps to two command codes: the local one goes to this daemon's own central manager,
// the remote one to the central manager of another cluster.
struct ReportCodes {
    int local;
    int remote;
};

// The report codes of a state; -1: the state has none.
ReportCodes reportCodes(Step::state_code state) {
    switch (state) {
    case Step::STATE_PENDING: return {JobStartingCmd, RemoteJobStartingCmd};
    case Step::STATE_RUNNING: return {JobStartedCmd, RemoteJobStartedCmd};
    case Step::STATE_COMPLETED: return {JobCompletedCmd, RemoteJobCompletedCmd};
    case Step::STATE_REJECTED: return {JobRejectedCmd, RemoteJobRejectedCmd};
    case Step::STATE_REMOVED: return {JobRemovedCmd, RemoteJobRemovedCmd};
    case Step::STATE_VACATED: return {JobVacatedCmd, RemoteJobVacatedCmd};
    // Preemption has a local code only. tellCM for a preempted step with a cluster picks -1, logs
    // that and queues nothing, while the same call without a cluster queues JobPreemptedCmd.
    case Step::STATE_PREEMPTED: return {JobPreemptedCmd, -1};
    default: return {-1, -1};
    }
}

// Bits a cluster's flags must both have for the general report.
const int CLUSTER_REPORT_FLAGS = 4 | 8;

bool scaleAcross(ScheddStep* ss) {
    return (ss->step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0;
}

// Gives an empty name when the local machine is not known, so the reporter fields can be formatted
// without a null test.
string hostName() {
    Machine* me = NetProcess::localMachine();
    return me != nullptr ? me->getName() : string("");
}

// A code without an entry in the central manager's table is answered with
// nothing: the report would wait for an acknowledgement for ever and hold
// up every later report on the ordered queue.
bool hasReportCode(int code, ScheddStep* ss, Step::state_code state) {
    if (code >= 0) return true;
    dprintfx(D_ALWAYS, "tellCM: no report code for state %s of step %s.\n",
             Step::stateName(state), ss->ssid.c_str());
    return false;
}

void queueToCluster(QvMCluster* cluster, OutboundTransAction* t) { cluster->queueCM(t); }

}  // namespace

// A step with no job, or whose job has an empty scheduler id, counts as this scheduler's own. Only
// a non-empty id other than the built-in one makes the step foreign.
bool WmDaemon::isOwnSchedulerJob(Job* job) {
    if (job == nullptr) return true;
    const string& id = job->schedulerId();
    return id.empty() || id == "_Quiverstak_scheduler_ID_";
}

// The gate at the head of each tellCM overload and of forEachStepCluster. A null step is dropped
// silently, a foreign one with a log line naming the caller. Past it, ss and ss->step can be used
// without further null tests, but ss->step->job() may still be null.
bool WmDaemon::reportableStep(ScheddStep* ss, const char* caller) {
    if (ss == nullptr || ss->step == nullptr) return false;
    if (isOwnSchedulerJob(ss->step->job())) return true;
    dprintfx(D_ALWAYS, "%s: The step %s is not from Quivr scheduler.\n", caller, ss->ssid.c_str());
    return false;
}

// The node pointer chooses the kind of event: null means vacated (a warning), and non-null means
// rejected (an error with the step's messages as detail). An empty string still counts as
// rejected, so a caller that knows no machine passes "" and not null.
void WmDaemon::raiseStepEvent(ScheddStep* ss, const char* event, const char* node) {
    RASModule* ras = RASModule::getDefRASModule();
    if (ras == nullptr) return;
    if (ras->isEnvEnabled()) {
        bool rejected = node != nullptr;
        RASMsg msg(rejected ? RAS_ERROR : RAS_WARN);
        msg.setEventId("%s", event);
        msg.setSubject("%s", ss->ssid.c_str());
        msg.setNode("%s", rejected ? node : "");
        msg.setReporter("%s:%s", hostName().c_str(), myName());
        msg.setJobStepID("%s", ss->ssid.c_str());
        if (rejected) {
            string messages;
            ss->step->getMessages(messages);
            msg.setMsg("Step %s has been rejected on node %s.\n", ss->ssid.c_str(), node);
            msg.setDetail("Reason for rejection: %s", messages.c_str());
        } else {
            msg.setMsg("Step %s has been vacated.\n", ss->ssid.c_str());
        }
        ras->printVEMBMsg(&msg);
    }
    // Stands outside the enabled test because the module obtained above has to be released whether
    // or not an event was printed.
    ras->rel_ref();
}

void WmDaemon::writeStepJobLog(ScheddStep* ss, Step::state_code new_state,
                               const std::vector<string>& details) {
    writeStepJobLog(ss, "system event", Step::stateName(new_state), details);
}

// The old and current states are read from the step and the new one comes from the caller. Nothing
// here changes the step, so the entry shows whatever the step holds at the moment of the call.
void WmDaemon::writeStepJobLog(ScheddStep* ss, const char* driver, const char* new_state,
                               const std::vector<string>& details) {
    RASModule* ras = RASModule::getDefRASModule();
    if (ras == nullptr) return;
    if (ras->isEnabledJL()) {
        RASMsg msg(RAS_INFO);
        msg.setSubject("State of step %s changed, driven by a %s.", ss->ssid.c_str(), driver);
        msg.setReporter("%s on %s", myName(), hostName().c_str());
        msg.setMsg("Step %s state changed %s(old)->%s(cur)->%s(new).", ss->ssid.c_str(),
                   Step::stateName(ss->step->previousState()), ss->step->stateName(), new_state);
        // Details can carry free text such as rejection messages. Passing them through "%s" keeps
        // a percent sign in them from being read as a format directive.
        for (const string& d : details) msg.appendDetail("%s", d.c_str());
        ras->printMsg(&msg, __PRETTY_FUNCTION__, __LINE__);
    }
    ras->rel_ref();
}

// The general report, for states that need no extra data. With a cluster it queues one remote
// report and returns, without touching counters or other clusters. Without one it first fans out
// to the step's clusters if the step scales across, then reports locally through doTellCM.
void WmDaemon::tellCM(ScheddStep* ss, Step::state_code state, QvMCluster* cluster) {
    if (!reportableStep(ss, "tellCM")) return;
    ReportCodes codes = reportCodes(state);
    int code = cluster != nullptr ? codes.remote : codes.local;
    if (state == Step::STATE_REJECTED) raiseStepEvent(ss, "QV002001", "");
    if (state == Step::STATE_VACATED) raiseStepEvent(ss, "QV002002", nullptr);
    // Tested before any transaction is built, so a state without a code leaves nothing to release
    // and never reaches the counters in doTellCM.
    if (!hasReportCode(code, ss, state)) return;
    string no_machine;
    if (cluster != nullptr) {
        // Only this general report depends on the two flags. The overloads for completion and for
        // a named rejecting machine queue to a cluster without testing them.
        if (!cluster->flagIsSet(4) || !cluster->flagIsSet(8)) return;
        OutboundTransAction* t = state == Step::STATE_REJECTED
                                     ? new CMRejectOutboundTransaction(ss, code, no_machine)
                                     : new JobStatusOutboundTransaction(ss, code);
        queueToCluster(cluster, t);
        return;
    }
    OutboundTransAction* t = state == Step::STATE_REJECTED
                                 ? new CMRejectOutboundTransaction(ss, code, no_machine)
                                 : new JobStatusOutboundTransaction(ss, code);
    // Reached only when cluster is null. The nested calls carry a non-null cluster and return
    // above, so the fan-out goes one level deep.
    if (scaleAcross(ss)) tellClusterCMs(ss, state);
    doTellCM(t, ss, state);
}

// Reports a start or a resume, told apart by the state the step came from: from
// STATE_RESUME_PENDING it sends JobResumedCmd, from any other state JobStartedCmd. Any new state
// but STATE_RUNNING is logged and dropped.
void WmDaemon::tellCM(ScheddStep* ss, Step::state_code state, Step::state_code old_state) {
    if (!reportableStep(ss, "tellCM")) return;
    if (state != Step::STATE_RUNNING) {
        dprintfx(D_ALWAYS,
                 "tellCM: ERROR JobResumedCmd/JobStartedCmd not sent. State parameter for step %s "
                 "was not STATE_RUNNING.\n",
                 ss->ssid.c_str());
        return;
    }
    int code = old_state == Step::STATE_RESUME_PENDING ? JobResumedCmd : JobStartedCmd;
    doTellCM(new JobStatusOutboundTransaction(ss, code), ss, state);
}

// Reports completion together with the completion value. The cluster branch returns before the job
// log and doTellCM, so a step that scales across three clusters queues three remote reports but
// gets one log entry and adds one to the completed total.
void WmDaemon::tellCM(ScheddStep* ss, Step::state_code state, int completion, QvMCluster* cluster) {
    if (!reportableStep(ss, "tellCM")) return;
    if (state != Step::STATE_COMPLETED) {
        dprintfx(D_ALWAYS,
                 "tellCM: ERROR JobCompleteCmd not sent. State parameter for step %s was not "
                 "STATE_COMPLETED.\n",
                 ss->ssid.c_str());
        return;
    }
    if (cluster != nullptr) {
        queueToCluster(cluster,
                       new CMCompletionOutboundTransaction(ss, RemoteJobCompletedCmd, completion));
        return;
    }
    if (scaleAcross(ss)) tellClusterCMs(ss, state, completion);
    string rc;
    rc.sprintf(">:Return code is %d.", completion);
    writeStepJobLog(ss, state, {string(">:Step has completed."), rc});
    doTellCM(new CMCompletionOutboundTransaction(ss, JobCompletedCmd, completion), ss, state);
}

// Reports a rejection by a named machine. The event, the job-log entry and the rejected counter
// belong to the local pass alone; a call with a cluster only queues the remote report.
void WmDaemon::tellCM(ScheddStep* ss, Step::state_code state, string& rejectMach,
                      QvMCluster* cluster) {
    if (!reportableStep(ss, "tellCM")) return;
    if (state != Step::STATE_REJECTED) {
        dprintfx(D_ALWAYS,
                 "tellCM: ERROR JobRejectedCmd not sent. State parameter for step %s was not "
                 "STATE_REJECTED.\n",
                 ss->ssid.c_str());
        return;
    }
    if (cluster != nullptr) {
        queueToCluster(cluster, new CMRejectOutboundTransaction(ss, RemoteJobRejectedCmd, rejectMach));
        return;
    }
    if (scaleAcross(ss)) tellClusterCMs(ss, state, rejectMach);
    raiseStepEvent(ss, "QV002001", rejectMach.c_str());
    std::vector<string> details;
    string by;
    by.sprintf(">:Step was rejected by machine %s.", rejectMach.c_str());
    details.push_back(by);
    string messages;
    ss->step->getMessages(messages);
    // Without messages the log entry holds just the machine line; the reason heading and the
    // reject count are left out along with the text.
    if (!messages.empty()) {
        details.push_back(string(">:Reason:"));
        string count;
        count.sprintf(">>:REJECT_STEP: reject_count=%d.", ss->reject_count);
        details.push_back(count);
        std::string text = messages.c_str();
        // Folds a message of several lines into one detail by turning each newline into a ">>:"
        // mark. In "a\nb" the newline at 1 is replaced, the search resumes at 4, just past the
        // three inserted characters, and the detail becomes ">>:a>>:b".
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
            text.replace(at, 1, ">>:");
        details.push_back(string((">>:" + text).c_str()));
    }
    writeStepJobLog(ss, state, details);
    doTellCM(new CMRejectOutboundTransaction(ss, JobRejectedCmd, rejectMach), ss, state);
}

// These three overloads differ only in the extra value they carry. Each calls the matching tellCM
// with a non-null cluster, which selects its remote branch.
void WmDaemon::tellClusterCMs(ScheddStep* ss, Step::state_code state) {
    forEachStepCluster(ss, [&](QvMCluster* c) { tellCM(ss, state, c); });
}

void WmDaemon::tellClusterCMs(ScheddStep* ss, Step::state_code state, int completion) {
    forEachStepCluster(ss, [&](QvMCluster* c) { tellCM(ss, state, completion, c); });
}

void WmDaemon::tellClusterCMs(ScheddStep* ss, Step::state_code state, string& rejectMach) {
    forEachStepCluster(ss, [&](QvMCluster* c) { tellCM(ss, state, rejectMach, c); });
}

// Walks the step's cluster set with a cursor that starts at null and is advanced by next(), until
// next() returns null. An empty set makes no calls.
void WmDaemon::forEachStepCluster(ScheddStep* ss, const std::function<void(QvMCluster*)>& tell) {
    if (!reportableStep(ss, "tellClusterCMs")) return;
    StepClusterSet* clusters = ss->step->getStepClusters();
    StepClusterSet::cursor_t cursor = nullptr;
    while (QvMCluster* c = clusters->next(cursor)) tell(c);
}

// The last stage of every local report: count, log, then queue. With a null step there is nothing
// to count or name, so the transaction is queued at once.
void WmDaemon::doTellCM(OutboundTransAction* t, ScheddStep* ss, Step::state_code state) {
    if (ss == nullptr) {
        queueJobUpdateToNegotiator(t);
        return;
    }
    // The totals are shared by all steps, and a caller's step lock covers just its own step, so
    // they need a lock of their own. It is released before the logging and queueing.
    SEM_WRITE_LOCK(count_lock, "count_lock in WmDaemon::doTellCM");
    if (state == Step::STATE_COMPLETED) totalJobsCompleted++;
    if (state == Step::STATE_REJECTED) totalJobsRejected++;
    if (state == Step::STATE_REMOVED) totalJobsRemoved++;
    if (state == Step::STATE_VACATED) totalJobsVacated++;
    SEM_UNLOCK(count_lock, "count_lock in WmDaemon::doTellCM");
    string text = Step::stateName(state);
    // A resumed step is also in STATE_RUNNING, so only the transaction's command tells it from a
    // first start. The command is read before the transaction is handed to the queue below.
    if (state == Step::STATE_RUNNING && t->getCommand() == JobResumedCmd) {
        text = "JOB_RESUMED";
        Job* job = ss->step->job();
        if (job != nullptr && job->step_type == Job::INTERACTIVE) tellAPI(ss);
    }
    dprintfx(D_ALWAYS, "doTellCM: (%s)%s to CM\n", ss->ssid.c_str(), text.c_str());
    time_t dispatched = ss->step->dispatchTime();
    // A dispatch time of zero prints as UNKNOWN instead of as a date at the epoch.
    dprintfx(D_ALWAYS,
             "doTellCM: Step %s (dispatched at %s) reports status (%s) to CM. # of machines = %d\n",
             ss->ssid.c_str(), dispatched == 0 ? "UNKNOWN" : NLS_Time_r(dispatched).c_str(),
             text.c_str(), ss->machineCount());
    queueJobUpdateToNegotiator(t);
}

// Queues the step's state for the program that submitted the job, at the job's submit host and API
// port. A step without a job is ignored; an empty or unresolvable host is logged and nothing is
// queued. The closing log line marks the queueing, since delivery and retries belong to the
// transaction.
void WmDaemon::tellAPI(ScheddStep* ss) {
    Job* job = ss->step->job();
    if (job == nullptr) return;
    string host = job->submitHost();
    const char* state = ss->step->stateName();
    Machine* m = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (m == nullptr) {
        dprintfx(D_ALWAYS, "tellAPI: Unable to send state %s to %s.\n", state, host.c_str());
        return;
    }
    Machine::queueTransaction(m, "API", job->apiPort(), new ZorEventOutboundTransaction(ss),
                              SockStream, 0);
    dprintfx(D_ALWAYS, "tellAPI: Sent state %s to %s.\n", state, host.c_str());
}

// Answers a pending checkpoint request with a start error when the step ended first. The
// requester's port, host and return route are taken from the step before the last two lines clear
// the request from it, so those lines must stay at the end.
void WmDaemon::tellCkptAPI(ScheddStep* ss) {
    Step* step = ss->step;
    ScheddCkptParms* parms = new ScheddCkptParms(CMD_FROM_SCHEDD);
    // This reference keeps parms alive through sendStartError and is given back under the same
    // label.
    parms->get_ref(__func__);
    parms->step_id = ss->ssid;
    parms->port = step->ckptCmdPort();
    parms->requester_host = step->ckptCmdMachine();
    if (step->remoteCkptParms() != nullptr) parms->remoteCmdParms(step->remoteCkptParms()->copyReturnRoute());
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 6, 17, "%s: Step %s terminated before checkpoint status could be determined.\n",
                 dprintf_command(), ss->ssid.c_str());
    parms->sendStartError(text);
    parms->rel_ref(__func__);
    step->remoteCkptParms(nullptr);
    step->ckptCmdPort(-1);
}
