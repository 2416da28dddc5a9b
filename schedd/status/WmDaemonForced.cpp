// Reports the daemon makes up for a machine it cannot reach about a step,
// fed to the state machine as if the machine had sent them, and the
// verification of a step's state. The made-up reports run on controlled
// threads that take the step lock, so they follow the caller's work.
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const char* const UNREACHED_TEXT =
    "The Schedd daemon forced this job into reject state due to an internal communication error, "
    "attempting to communicate with startd on ";

// The forced report `s` for machine `m`, with `message` in its status;
// nothing when m is no longer one of the step's machines.
void forceReport(ScheddStep* ss, QvMachine* m, const string& message, Status::state_code s) {
    int i = WmDaemon::machineIndex(ss, m);
    if (i < 0) return;
    if (Status* status = ss->statusOf(m)) {
        status->setMessage(message, Status::MSG_ERROR);
        ss->completion_record[i] = status;
    }
    WmDaemon::theWmDaemon->updateJobStatus(ss, s, i);
}

void unreachedReport(void* arg_ss, void* arg_m, const char* label, Status::state_code s) {
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    QvMachine* m = static_cast<QvMachine*>(arg_m);
    ss->Lock(label);
    if (m != nullptr) forceReport(ss, m, string(UNREACHED_TEXT) + m->getName() + ".\n", s);
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

// `body` on a controlled thread holding a step reference (label `label`);
// `what` names the forced end in the messages.
void startUnreachedThread(ScheddStep* ss, QvMachine* m, void (*body)(void*, void*), const char* label,
                          const char* name, const char* what) {
    ss->get_stepRef(label);
    int rc = ScheddWorkers::start(body, ss, m, Thread::CONTROLLED_THREAD, name);
    if (rc >= 0) {
        dprintfx(D_JOB, "%s: Thread TI-%d successfully started to %s step.\n", label, rc, what);
        return;
    }
    dprintfx(D_ALWAYS, "%s: Cannot start thread to %s step %s.  rc = %d\n", label, what, ss->ssid.c_str(), rc);
    ss->rel_stepRef(label);
}

// The argument record of the reject thread, in slot order.
enum { REJECT_STEP, REJECT_MACHINE, REJECT_REASON, REJECT_COUNT, REJECT_SLOTS };

}  // namespace

void WmDaemon::forceIdle(ScheddStep* ss, int i) {
    startUnreachedThread(ss, ss->machineAt(i), forceIdleThread, "forceIdle", "forceIdleThread", "vacate");
}

void WmDaemon::forceIdleThread(void* ss, void* m) {
    unreachedReport(ss, m, "forceIdleThread", Status::STATE_VACATED);
}

void WmDaemon::forceRemove(ScheddStep* ss, int i) { forceRemoveByMachine(ss, ss->machineAt(i)); }

void WmDaemon::forceRemoveByMachine(ScheddStep* ss, QvMachine* m) {
    Status* status = m != nullptr ? ss->statusOf(m) : nullptr;
    if (status == nullptr) {
        dprintfx(D_ALWAYS, "%s: Status requested for machine %s not allocated to step %s.\n",
                 "void WmDaemon::forceRemoveByMachine(ScheddStep*, QvMachine*)",
                 m != nullptr ? m->getName().c_str() : "", ss->ssid.c_str());
        return;
    }
    if (status->state() == Status::STATE_COMPLETED || status->state() == Status::STATE_REMOVED) return;
    startUnreachedThread(ss, m, forceRemoveThread, "forceRemove", "forceRemoveThread", "remove");
}

void WmDaemon::forceRemoveThread(void* ss, void* m) {
    unreachedReport(ss, m, "forceRemoveThread", Status::STATE_REMOVED);
}

void WmDaemon::forceReject(ScheddStep* ss, QvMachine* m, const string& reason, bool count) {
    const char* label = "forceReject";
    char** args = new char*[REJECT_SLOTS];
    args[REJECT_STEP] = reinterpret_cast<char*>(ss);
    args[REJECT_MACHINE] = reinterpret_cast<char*>(m);
    args[REJECT_REASON] = reinterpret_cast<char*>(new string(reason));
    args[REJECT_COUNT] = reinterpret_cast<char*>(static_cast<intptr_t>(count));
    ss->get_stepRef(label);
    int rc = ScheddWorkers::start(forceRejectThread, REJECT_SLOTS, args, Thread::CONTROLLED_THREAD, "forceRejectThread");
    if (rc >= 0) {
        dprintfx(D_JOB, "forceReject: Thread TI-%d successfully started to reject step.\n", rc);
        return;
    }
    dprintfx(D_ALWAYS, "forceReject: Cannot start thread to reject step %s.  rc = %d\n", ss->ssid.c_str(), rc);
    delete reinterpret_cast<string*>(args[REJECT_REASON]);
    delete[] args;
    ss->rel_stepRef(label);
}

void WmDaemon::forceRejectThread(int, char** args) {
    const char* label = "forceRejectThread";
    ScheddStep* ss = reinterpret_cast<ScheddStep*>(args[REJECT_STEP]);
    QvMachine* m = reinterpret_cast<QvMachine*>(args[REJECT_MACHINE]);
    string* reason = reinterpret_cast<string*>(args[REJECT_REASON]);
    bool count = reinterpret_cast<intptr_t>(args[REJECT_COUNT]) != 0;
    delete[] args;
    ss->Lock(label);
    // The rejection raises the count as it enters Reject Pending; an
    // uncounted one lowers it first so that it is left as it was.
    if (theWmDaemon->stepRejectMax() >= 0 && !count) ss->reject_count -= 1;
    forceReport(ss, m, string("The Schedd daemon forced this step into reject state. ") + *reason,
                Status::STATE_REJECTED);
    delete reason;
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

void WmDaemon::noVerification(ScheddStep* ss, int i) {
    if (i < 0 || i >= ss->machineCount()) return;
    string reason;
    reason.sprintf("Verification of step %s on %s failed.", ss->ssid.c_str(), ss->machineNameAt(i));
    forceByState(ss, i, reason);
}

void WmDaemon::forceByState(ScheddStep* ss, int i, const string& reject_reason) {
    switch (ss->step->state()) {
    case Step::STATE_RUNNING:
    case Step::STATE_COMPLETE_PENDING:
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        forceIdle(ss, i);
        break;
    case Step::STATE_REMOVE_PENDING:
        forceRemove(ss, i);
        break;
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
        forceReject(ss, ss->machineAt(i), reject_reason, true);
        break;
    default:
        break;
    }
}

void WmDaemon::verifyJobStatus(ScheddStep* ss) {
    WmStep* step = ss->step;
    dprintfx(D_ALWAYS, "verifyJobStatus: Verifying status of step %s with startd.\n", ss->ssid.c_str());
    switch (step->state()) {
    case Step::STATE_IDLE:
        tellCM(ss, Step::STATE_VACATED, (QvMCluster*)nullptr);
        break;
    case Step::STATE_COMPLETED:
        tellCM(ss, Step::STATE_COMPLETED, step->exitStatus(), nullptr);
        break;
    case Step::STATE_REMOVED:
        tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
        break;
    case Step::STATE_NOTRUN:
        tellCM(ss, Step::STATE_NOTRUN, (QvMCluster*)nullptr);
        break;
    default:
        sendCommands(ss, step, VerifyJobCmd, nullptr);
        break;
    }
}
