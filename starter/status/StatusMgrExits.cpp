// The exits of the step's children as the status manager turns them into
// the step's state and message: prologs, tasks, epilogs and failed starts.
#include "StatusMgr.h"

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "environment/Environment.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "setup/StepInstances.h"
#include "util/Dprintf.h"

namespace {

// These three split a wait status: the low seven bits are the signal, the next bit the core dump,
// the byte above the exit code. So 768 is exit code 3 without a signal, and 139 (128 + 11) is
// signal 11 with a core dump. coreDump answers 128 or 0, and the log lines print it that way.
int termSignal(int status) { return status & 127; }
int coreDump(int status) { return status & 128; }
int exitCode(int status) { return (status >> 8) & 255; }

// The message of a task's exit, by the table below.
enum ExitMessage { NO_MESSAGE, NORMAL_EXIT, SOFT_CPU, SOFT_FILE, KILLED_BY_SIGNAL };

// One rule for a task's exit: the first two fields select it, the others say what follows. The
// step state is used for the master task only.
struct ExitRow {
    int signal;       // -1: any other
    int after_soft;   // 1 only after a soft limit, 0 only without one, -1 either
    TaskInstance::state_code task;
    Status::state_code step;
    ExitMessage message;
};

// The first fitting row wins, so the row for any other signal has to stay last. Signal 24 has two
// rows: after softLimitExceeded has counted processes it means REMOVED without a new message,
// otherwise COMPLETED with the cpu limit message.
const ExitRow kExitTable[] = {
    {0, -1, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, NORMAL_EXIT},
    {9, -1, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, NO_MESSAGE},
    {10, -1, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, NO_MESSAGE},
    {24, 1, TaskInstance::STATE_REMOVED, Status::STATE_REMOVED, NO_MESSAGE},
    {24, 0, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, SOFT_CPU},
    {25, -1, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, SOFT_FILE},
    {-1, -1, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED, KILLED_BY_SIGNAL},
};

const ExitRow& exitRow(int signal, bool soft) {
    for (const ExitRow& row : kExitTable) {
        bool signal_fits = row.signal == signal || row.signal == -1;
        bool soft_fits = row.after_soft == -1 || row.after_soft == (soft ? 1 : 0);
        if (signal_fits && soft_fits) return row;
    }
    return kExitTable[sizeof kExitTable / sizeof kExitTable[0] - 1];
}

// The task of `ti` in the step, for its executable.
Task* taskOf(Step* step, TaskInstance* ti) {
    // Instances are compared by address, so `ti` must be the step's own object; for any other the
    // answer stays null.
    Task* found = nullptr;
    firstStepInstance(step, [&](Task& task, TaskInstance& i) {
        if (&i == ti) found = &task;
        return &i == ti;
    });
    return found;
}

}  // namespace

// Handles every task exit, and `master` decides how far it reaches: the master's exit status and
// row also go to the step, another task's exit changes instances only. Nothing is reported to the
// start daemon from here.
void StatusMgr::taskExit(TaskProcess* p, bool master) {
    if (statusRec() == nullptr) return;
    Status::state_code before = status_rec->state();
    int status = p->exitStatus();
    // The count and the usage are updated before the checks on the instance, so an exit still
    // counts when the process has no instance or the instance has already ended.
    tasks_started -= 1;
    if (master) status_rec->exitStatus(status);
    status_rec->accumRusage(p->usage());
    dprintfx(D_ALWAYS, "%s Task exited, termsig = %d, coredump = %d, retcode = %d\n", id(), termSignal(status),
             coreDump(status), exitCode(status));
    TaskInstance* ti = p->task_inst;
    // An instance that has already ended, for example through stepTerminated, keeps its state, and
    // its exit adds no message.
    if (ti == nullptr || ti->isTerminated()) return;

    const ExitRow& row = exitRow(termSignal(status), soft_limit_exceeded);
    // The master's messages name its executable, another task's its command.
    Task* task = master ? taskOf(the_step, ti) : nullptr;
    // An empty name stands in when the master's task or its variables cannot be found; the message
    // is still written.
    const char* program = !master ? p->task_cmd.c_str()
                          : task != nullptr && task->taskVars() != nullptr ? task->taskVars()->executable().c_str()
                                                                           : "";
    string text;
    switch (row.message) {
    case NORMAL_EXIT:
        // The master's exit code always gets a message, 0 included, while another task is
        // mentioned only when its code is not 0.
        if (master || exitCode(status) != 0) {
            dprintfToBuf(text, D_CATALOG, 20, 12,
                         "%s: The program, %s, exited normally and returned an exit code of %d.\n", programName(),
                         program, exitCode(status));
            setMessage(text, Status::MSG_INFO);
        }
        break;
    case SOFT_CPU:
    case SOFT_FILE: {
        // The step's own limit of that kind; -1 where it sets none.
        long long soft = -1, hard = -1;
        if (the_step != nullptr && the_step->stepVars() != nullptr) {
            const QvLimit& limit =
                the_step->stepVars()->limit(row.message == SOFT_CPU ? StepVars::CPU_LIMIT : StepVars::FILE_LIMIT);
            soft = limit.soft;
            hard = limit.hard;
        }
        const char* what = row.message == SOFT_CPU ? "cpu" : "file";
        dprintfToBuf(text, D_CATALOG, 20, 7, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                     programName(), what, soft, hard);
        setMessage(text, Status::MSG_ERROR);
        dprintfx(D_ALWAYS, "%s Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", id(), what, soft, hard);
        break;
    }
    case KILLED_BY_SIGNAL:
        dprintfToBuf(text, D_CATALOG, 20, 13, "%s: The program, %s, terminated with a signal %d.\n", programName(),
                     program, termSignal(status));
        setMessage(text, Status::MSG_ERROR);
        break;
    case NO_MESSAGE:
        break;
    }
    if (!master) {
        // Goes through changeTaskState so that instances started together also end together; the
        // step's state is left as it is.
        changeTaskState(ti, row.task);
        return;
    }
    // Only the master's own instance is set here, without the shared group.
    ti->state(row.task);
    // A step that has already ended keeps its state: after a removal, a master ending by signal 9
    // would otherwise turn the step COMPLETED by its row. While the step is preempted, the new
    // state waits in previous_state.
    if (!status_rec->isTerminated() && row.step != before) changeStepState(row.step);
}

void StatusMgr::masterTaskCompleted(TaskProcess* p) { taskExit(p, true); }
void StatusMgr::taskCompleted(TaskProcess* p) { taskExit(p, false); }

// Answers 1 only when the prolog ended with code 0, without a signal, and the step has not ended
// meanwhile. Otherwise the answer is 0, and a failed prolog also makes the step REMOVED. `ue`
// selects the user environment prolog's fields and texts.
int StatusMgr::prologDone(StarterProcess* p, Environment* env, bool ue) {
    if (statusRec() == nullptr) return 0;
    int status = p->exitStatus();
    status_rec->accumRusage(p->usage());
    dprintfx(D_ALWAYS,
             ue ? "%s User environment prolog exited, termsig = %d, coredump = %d, retcode = %d\n"
                : "%s Prolog exited, termsig = %d, coredump = %d, retcode = %d\n",
             id(), termSignal(status), coreDump(status), exitCode(status));
    PrologState_t& ran = ue ? ue_prolog_ran : prolog_ran;
    // processStartupFailed marked this prolog as never started, so its status is neither stored
    // nor handed to the epilogs.
    if (ran == STARTUP_FAILURE) {
        changeStepState(Status::STATE_REMOVED);
        return 0;
    }
    ran = PROGRAM_COMPLETED;
    (ue ? ue_prolog_exit_status : prolog_exit_status) = status;
    // The epilogs receive the exit status, also after a restart.
    if (env != nullptr) {
        if (ue) env->setUePrologExitStatus(status, status_file);
        else env->setPrologExitStatus(status, status_file);
    }
    // Checked after the status has been stored, so the epilogs get it even if the step ended while
    // the prolog ran.
    if (status_rec->isTerminated()) return 0;
    string text;
    // The signal is tested first because a killed program has exit code 0: status 9 gives signal 9
    // and code 0, and would pass as a success by the code alone.
    if (termSignal(status) != 0) {
        dprintfToBuf(text, D_CATALOG, 20, 9,
                     ue ? "%s: The prolog program, %s, was terminated by a signal %d.\n"
                        : "%s: The prolog program, %s, terminated with a signal %d.\n",
                     programName(), p->program.c_str(), termSignal(status));
    } else if (exitCode(status) != 0) {
        dprintfToBuf(text, D_CATALOG, 20, 8, "%s: The prolog program, %s, exited with an exit status of %d.\n",
                     programName(), p->program.c_str(), exitCode(status));
    } else {
        return 1;
    }
    setMessage(text, Status::MSG_ERROR);
    changeStepState(Status::STATE_REMOVED);
    return 0;
}

int StatusMgr::prologComplete(StarterProcess* p, Environment* env) { return prologDone(p, env, false); }
int StatusMgr::uePrologComplete(StarterProcess* p, Environment* env) { return prologDone(p, env, true); }

// The flag is cleared before the early return, so the epilog is no longer owed even without a
// process or a record. A failed epilog only leaves an error message; the step's state does not
// change.
void StatusMgr::epilogDone(StarterProcess* p, bool ue) {
    if (ue) runUeEpilog(0);
    else runEpilog(0);
    if (p == nullptr || statusRec() == nullptr) return;
    int status = p->exitStatus();
    dprintfx(D_ALWAYS,
             ue ? "%s User environment epilog exited, termsig = %d, coredump = %d, retcode = %d\n"
                : "%s Epilog exited, termsig = %d, coredump = %d, retcode = %d\n",
             id(), termSignal(status), coreDump(status), exitCode(status));
    status_rec->accumRusage(p->usage());
    string text;
    if (termSignal(status) != 0) {
        dprintfToBuf(text, D_CATALOG, 20, 11, "%s: The epilog program, %s, terminated with a signal %d.\n",
                     programName(), p->program.c_str(), termSignal(status));
    } else if (exitCode(status) != 0) {
        dprintfToBuf(text, D_CATALOG, 20, 10, "%s: The epilog program, %s, exited with an exit status of %d.\n",
                     programName(), p->program.c_str(), exitCode(status));
    } else {
        return;
    }
    setMessage(text, Status::MSG_ERROR);
}

void StatusMgr::epilogComplete(StarterProcess* p) { epilogDone(p, false); }
void StatusMgr::ueEpilogComplete(StarterProcess* p) { epilogDone(p, true); }

// For an epilog that ends with a ready text instead of an exit status; no usage is added.
void StatusMgr::epilogComplete(string& msg) {
    runEpilog(0);
    setMessage(msg, Status::MSG_ERROR);
}

void StatusMgr::ueEpilogComplete(string& msg) {
    runUeEpilog(0);
    setMessage(msg, Status::MSG_ERROR);
}

// Returns the state the step should end in and leaves applying it to the caller. Only the epilog
// cases use `msg` here, so for the others the caller still has the text to record.
Status::state_code StatusMgr::processStartupFailed(StarterProcess* p, string& msg) {
    switch (p->type()) {
    case StarterProcess::PROLOG:
        // prologDone looks for this mark and then makes the step REMOVED without reading the exit
        // status.
        prolog_ran = STARTUP_FAILURE;
        return Status::STATE_REJECTED;
    case StarterProcess::UE_PROLOG:
        ue_prolog_ran = STARTUP_FAILURE;
        return Status::STATE_REJECTED;
    case StarterProcess::MASTER_TASK:
    case StarterProcess::TASK:
    case StarterProcess::SSHD: {
        // With tasks_started at 0 or 1 the failure counts as the step's first start and rejects
        // it; at 2 or more other tasks were already going, so the step is REMOVED. The counter is
        // not changed here.
        bool first = tasks_started <= 1;
        // The cast is unchecked, so a process of these three types must really be a TaskProcess.
        TaskInstance* ti = static_cast<TaskProcess*>(p)->task_inst;
        if (ti != nullptr) ti->state(first ? TaskInstance::STATE_REJECTED : TaskInstance::STATE_REMOVED);
        return first ? Status::STATE_REJECTED : Status::STATE_REMOVED;
    }
    case StarterProcess::EPILOG:
    case StarterProcess::UE_EPILOG:
        setMessage(msg, Status::MSG_ERROR);
        dprintfx(D_ALWAYS, "%s %s\n", id(), msg.c_str());
        // An epilog that cannot start does not spoil the step's result; the message is the only
        // trace.
        return Status::STATE_COMPLETED;
    default:
        return Status::STATE_REJECTED;
    }
}
