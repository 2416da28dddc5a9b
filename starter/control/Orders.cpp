// The job manager's orders: what the start daemon's signals and control
// transactions ask of a step, the limits it reports, and the end of a step
// whose set-up failed. Each changes the step's state through the status
// manager first and then ends or signals the step's processes.
#include <signal.h>

#include "JobMgr.h"
#include "Starter.h"
#include "job/Job.h"
#include "job/QvLimit.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

namespace {
// Flags for the dprintfToBuf() calls in this code, whose text goes to the status manager along
// with the new state or the limit.
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// The step's record, or null once it is terminated (the ignore line of
// `order` logged).
Status* unlessTerminated(StatusMgr* status, const char* order) {
    // A null result has two causes: there is no record, which logs nothing, or the record is
    // terminated, which logs the ignore line.
    Status* record = status->statusRec();
    if (record == nullptr || !record->isTerminated()) return record;
    dprintfx(D_JOB, "%s %s order is being ignored, step is already in a terminated state (%s).\n",
             Starter::step_id.c_str(), order, record->stateName());
    return nullptr;
}

// Tells a missing record from a terminated one, which unlessTerminated() cannot. Without a record
// this is false, so a terminating order still goes ahead, while suspend and resume stop.
bool terminated(StatusMgr* status) {
    Status* record = status->statusRec();
    return record != nullptr && record->isTerminated();
}

// A terminating order: the guard, the (20, number) message (`text` takes
// comp_name and `detail`), the state, then the step's processes.
void terminatingOrder(JobMgr& mgr, const char* order, int number, const char* text, const char* detail,
                      Status::state_code state, int signal) {
    // The second call is made only for its log line; its result is of no use here.
    if (terminated(mgr.status_mgr)) {
        unlessTerminated(mgr.status_mgr, order);
        return;
    }
    string message;
    dprintfToBuf(message, MESSAGE, 20, number, text, mgr.comp_name, detail);
    // The state is set before the processes are signalled. They may take a while to end, and an
    // order that comes meanwhile meets the guard above: a kill after a vacate leaves the step
    // vacated and sends no SIGQUIT.
    mgr.status_mgr->stepTerminated(message, state);
    mgr.terminateStep(signal);
}
}  // namespace

void JobMgr::vacateOrder() {
    // This format has one %s, taken by comp_name, so the empty detail is a surplus argument that
    // the formatting ignores.
    terminatingOrder(*this, "Vacate", 1, "%s: Received vacate order, step will be terminated.\n", "",
                     Status::STATE_VACATED, SIGTERM);
}

void JobMgr::removeOrder() {
    terminatingOrder(*this, "Remove", 2, "%s: Received remove order, step will be terminated.\n", "",
                     Status::STATE_REMOVED, SIGTERM);
}

void JobMgr::rejectOrder(string& text) {
    // The one order whose format has a second %s, which the caller's text fills.
    terminatingOrder(*this, "Reject", 3, "%s: Received reject order, step will be terminated. %s\n", text.c_str(),
                     Status::STATE_REJECTED, SIGTERM);
}

// Same state and signal as a vacate; only the message and its number differ.
void JobMgr::flushOrder() {
    terminatingOrder(*this, "Flush", 4, "%s: Received flush order, step will be terminated.\n", "",
                     Status::STATE_VACATED, SIGTERM);
}

// Ends in the same state as a remove, but the processes get SIGQUIT in place of SIGTERM.
void JobMgr::killOrder() {
    terminatingOrder(*this, "Kill", 5, "%s: Received kill order, step will be terminated.\n", "",
                     Status::STATE_REMOVED, SIGQUIT);
}

// Keeps the guard and the step order of terminatingOrder() but has no message to build, so it
// calls the form of stepTerminated() that takes the state alone.
void JobMgr::completeOrder() {
    dprintfx(D_ALWAYS, "%s Received complete job order.\n", Starter::step_id.c_str());
    if (terminated(status_mgr)) {
        unlessTerminated(status_mgr, "Complete");
        return;
    }
    status_mgr->stepTerminated(Status::STATE_COMPLETED);
    terminateStep(SIGTERM);
}

// The processes are stopped before the state is recorded, the reverse of the terminating orders.
// With an empty process list only the state changes.
void JobMgr::suspendOrder() {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Received suspend order.\n", step);
    Status* record = unlessTerminated(status_mgr, "Suspend");
    if (record == nullptr) return;
    if (process_list.size() > 0) {
        dprintfx(D_JOB, "%s Suspending step with active process count = %d.\n", step, process_list.size());
        signalStep(SIGSTOP);
    } else {
        dprintfx(D_JOB, "%s Suspending step with no active processes, state is %s.\n", step, record->stateName());
    }
    status_mgr->stepSuspended();
}

// Does not ask whether the step was suspended: SIGCONT goes out to a running step as well. Only a
// terminated or missing record stops it.
void JobMgr::resumeOrder() {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Received resume order.\n", step);
    Status* record = unlessTerminated(status_mgr, "Resume");
    if (record == nullptr) return;
    if (process_list.size() > 0) {
        dprintfx(D_JOB, "%s Resuming step with active process count = %d.\n", step, process_list.size());
        signalStep(SIGCONT);
    } else {
        dprintfx(D_JOB, "%s Resuming step with no active processes, state is %s.\n", step, record->stateName());
    }
    status_mgr->stepResumed();
}

void JobMgr::stepError(string& message, Status::state_code state) {
    dprintfx(D_JOB, "%s Jop step is being terminated (process count = %d).\n", Starter::step_id.c_str(),
             process_list.size());
    // A reject becomes a vacate once two tasks have started: with tasks_started at 1 the state
    // stays rejected, at 2 it turns into vacated. Other states pass unchanged. This has to come
    // before stepTerminated(), which records the result.
    if (state == Status::STATE_REJECTED && status_mgr->tasks_started >= 2) state = Status::STATE_VACATED;
    status_mgr->stepTerminated(message, state);
    terminateStep(SIGTERM);
}

// Follows the same guard and the same order of steps as terminatingOrder(), but takes both the
// finished message and the state from its caller.
void JobMgr::rejectjobStep(string& message, Status::state_code state) {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_JOB, "In JobMgr::rejectjobStep\n");
    Status* record = status_mgr->statusRec();
    if (record != nullptr && record->isTerminated()) {
        dprintfx(D_JOB,
                 "JobMgr::rejectjobStep: %s Reject order is being ignored, step is already in a terminated state "
                 "(%s).\n",
                 step, record->stateName());
    } else {
        dprintfx(D_JOB, "JobMgr::rejectjobStep: %s Jop step is being rejected (process count = %d).\n", step,
                 process_list.size());
        status_mgr->stepTerminated(message, state);
        terminateStep(SIGTERM);
    }
    dprintfx(D_JOB, "Leaving JobMgr::rejectjobStep\n");
}

namespace {
// The step's limit a limit code names: `wall` for the wall clock, `ckpt`
// for the checkpoint time, any other the task CPU limit.
QvLimit* limitOf(Step* step, int code, int wall, int ckpt) {
    // Soft codes pass 3 and 5 as wall and ckpt, hard codes 2 and 4. The same code therefore means
    // different limits by caller: 3 is the wall clock for a soft limit but would fall through to
    // task CPU for a hard one.
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    if (vars == nullptr) return nullptr;
    if (code == wall) return &vars->wallClockLimit();
    if (code == ckpt) return &vars->limit(StepVars::CKPT_TIME_LIMIT);
    return &vars->limit(StepVars::TASK_CPU_LIMIT);
}
}  // namespace

// Passing a soft limit is recorded and the master is warned; the step is not put into a terminated
// state here.
void JobMgr::softLimitExceeded(int code) {
    QvLimit* limit = limitOf(the_step, code, 3, 5);
    Status* record = status_mgr->statusRec();
    // Without a limit the label is empty and both values print as -1, so the message can still be
    // built.
    const char* label = limit != nullptr ? limit->name.c_str() : "";
    if (record != nullptr && record->isTerminated()) {
        dprintfx(D_JOB,
                 "%s soft %s limit has been exceeded but is being ignored because step is already in a terminated "
                 "state (%s).\n",
                 Starter::step_id.c_str(), label, record->stateName());
        return;
    }
    string message;
    dprintfToBuf(message, MESSAGE, 20, 50, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", comp_name,
                 label, limit != nullptr ? limit->soft : -1LL, limit != nullptr ? limit->hard : -1LL);
    status_mgr->softLimitExceeded(message, process_list.size());
    // Checkpoint time is only recorded: no process is signalled and the step is not ended, even
    // when the process list is empty.
    if (code == 5) return;
    // With no process to take the signal the step goes straight to its end through
    // terminateStep(). Otherwise the master alone gets SIGXCPU and can still finish by itself.
    if (process_list.size() == 0) terminateStep(SIGXCPU);
    else signalMaster(SIGXCPU);
}

// Unlike a soft limit this ends the step, with the same removed state for the wall clock,
// checkpoint time and task CPU limits.
void JobMgr::hardLimitExceeded(int code) {
    QvLimit* limit = limitOf(the_step, code, 2, 4);
    Status* record = status_mgr->statusRec();
    const char* label = limit != nullptr ? limit->name.c_str() : "";
    if (record != nullptr && record->isTerminated()) {
        dprintfx(D_JOB,
                 "%s hard %s limit has been exceeded but is being ignored because step is already in a terminated "
                 "state (%s).\n",
                 Starter::step_id.c_str(), label, record->stateName());
        return;
    }
    string message;
    dprintfToBuf(message, MESSAGE, 20, 49, "%s: Hard %s limit exceeded. Soft limit %lld, Hard limit %lld\n", comp_name,
                 label, limit != nullptr ? limit->soft : -1LL, limit != nullptr ? limit->hard : -1LL);
    // State first, then the processes, as in the terminating orders, so a later order or limit
    // finds the step terminated and is ignored.
    status_mgr->stepTerminated(message, Status::STATE_REMOVED);
    terminateStep(hardLimitSignal());
}
