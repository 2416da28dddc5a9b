// How a step's processes are ended and signalled: the terminate pass with
// its exit timer, the SIGKILL passes every two minutes until the last
// process has gone, and the exit handlers of the tasks, which lead to the
// step's end once the list is empty.
#include <signal.h>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "environment/Environment.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/TaskInstance.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

namespace {
// How long the processes have after each termination signal.
const int EXIT_WAIT_MS = 120000;

// The types that terminateProcesses hands to a task pass. Any other type, such as an epilog, it
// signals itself.
bool taskLike(const StarterProcess* p) {
    return p->type() == StarterProcess::MASTER_TASK || p->type() == StarterProcess::TASK ||
           p->type() == StarterProcess::SSHD;
}

// Gives -1 for a process that is no TaskProcess or has no task instance, so the log lines can call
// it for any process.
int taskIdOf(StarterProcess* p) {
    TaskProcess* task = dynamic_cast<TaskProcess*>(p);
    return task != nullptr && task->task_inst != nullptr ? task->task_inst->id() : -1;
}

// Every task-like process, whatever its step leaves to the master task.
void signalTaskLike(JobMgr* mgr, int signal) {
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = mgr->process_list.next(c); p != nullptr; p = mgr->process_list.next(c)) {
        if (!taskLike(p)) continue;
        if (p->type() == StarterProcess::MASTER_TASK)
            dprintfx(D_ALWAYS, "%s Sending signal %d to the master task process (%d).\n", Starter::step_id.c_str(),
                     signal, p->startedPid());
        else
            dprintfx(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", Starter::step_id.c_str(), signal,
                     taskIdOf(p), p->startedPid());
        p->signalProcessGroup(signal);
    }
}

// A step that is missing or has no step variables counts as not being one.
bool stasisnetStep(Step* step) {
    return step != nullptr && step->stepVars() != nullptr &&
           (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB) != 0;
}
}  // namespace

// With processes left this only signals, and the end follows later from their exit handlers. With
// none left it starts the end itself.
void JobMgr::terminateStep(int signal) {
    const char* step = Starter::step_id.c_str();
    if (process_list.size() == 0) {
        Status* record = status_mgr->statusRec();
        dprintfx(D_JOB, "%s Terminating step with no active processes, state is %s.\n", step,
                 record != nullptr ? record->stateName() : "");
        // No process is left whose exit could lead to the end, so the chain is started from here.
        // The signal is not used on this path.
        cleanupJob();
        return;
    }
    dprintfx(D_JOB, "%s Terminating step with active process count = %d.\n", step, process_list.size());
    terminateProcesses(signal);
}

// Works in two stages: the loop signals the processes that are not task-like and counts those that
// are, then one call deals with all the tasks together. killStep passes every_task as true, which
// also reaches tasks that terminateTasks would leave to the master task.
void JobMgr::terminateProcesses(int signal, bool every_task) {
    const char* step = Starter::step_id.c_str();
    bool stasisnet = stasisnetStep(the_step);
    int tasks = 0;
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c)) {
        // A process whose start failed is neither signalled nor counted. If the list holds nothing
        // else, no timer is set.
        if (p->startup_failed) continue;
        if (taskLike(p)) {
            tasks++;
            continue;
        }
        // Holds only for processes that are not task-like. The tasks of such a step were counted
        // above and are still signalled below.
        if (stasisnet) {
            dprintfx(D_JOB, "%s Avoided sending signal %d to the process because checkpoint cannot be stopped.\n",
                     step, signal);
            continue;
        }
        dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", step, signal, p->name().c_str(),
                 p->startedPid());
        p->signalProcessGroup(signal);
        // The wait is 120000 ms, two minutes. When it runs out killStep comes back here with
        // SIGKILL and sets it again, which gives the repeated passes.
        exit_timer.enable(EXIT_WAIT_MS, &exit_timer_event);
    }
    if (tasks == 0) return;
    if (every_task) signalTaskLike(this, signal);
    else terminateTasks(signal);
    // Set even when terminateTasks has passed over some tasks, or all of them if there is no
    // master task: the later SIGKILL pass is what reaches those.
    exit_timer.enable(EXIT_WAIT_MS, &exit_timer_event);
}

// For a master task and four tasks, a batch step with CHECKPOINT_NO gets one signal, to the master
// task, and an interactive step gets five. When the job or the step variables are missing nothing
// is skipped.
void JobMgr::terminateTasks(int signal) {
    const char* step = Starter::step_id.c_str();
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    // A batch step that is not checkpointed leaves its tasks to the master
    // task (the parallel run-time ends them).
    bool skip_tasks = vars != nullptr && vars->checkpoint() == StepVars::CHECKPOINT_NO && the_job != nullptr &&
                      the_job->step_type != Job::INTERACTIVE;
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c)) {
        if (p->type() == StarterProcess::MASTER_TASK) {
            dprintfx(D_ALWAYS, "%s Sending signal %d to the master task process (%d).\n", step, signal,
                     p->startedPid());
            p->signalProcessGroup(signal);
        } else if ((p->type() == StarterProcess::TASK || p->type() == StarterProcess::SSHD) && !skip_tasks) {
            dprintfx(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", step, signal, taskIdOf(p),
                     p->startedPid());
            p->signalProcessGroup(signal);
        }
    }
}

void JobMgr::killStep() {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Timer waiting for all processes to terminated has expired.\n", step);
    if (process_list.size() == 0) {
        // Takes the branch for an empty list, so this ends the step and sends no signal.
        terminateStep(SIGKILL);
        return;
    }
    // terminateTasks may leave the task-like processes to the master task,
    // which by now has not ended them: a starter holding only such
    // processes would never end. This pass signals them all.
    dprintfx(D_JOB, "%s Terminating step with active process count = %d.\n", step, process_list.size());
    terminateProcesses(SIGKILL, true);
}

// Reaches the tasks as well as all other started processes, without the exceptions of the
// terminate pass. No exit timer is set, so processes that live on after the signal are not killed
// for it.
void JobMgr::signalStep(int signal) {
    const char* step = Starter::step_id.c_str();
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c)) {
        if (p->startup_failed) continue;
        if (p->type() == StarterProcess::TASK)
            dprintfx(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", step, signal, taskIdOf(p),
                     p->startedPid());
        else
            dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", step, signal, p->name().c_str(),
                     p->startedPid());
        p->signalProcessGroup(signal);
    }
}

// Passes over TASK processes only: the master task gets the signal, and so does an SSHD or any
// other started process in the list.
void JobMgr::signalMaster(int signal) {
    const char* step = Starter::step_id.c_str();
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c)) {
        if (p->startup_failed || p->type() == StarterProcess::TASK) continue;
        dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", step, signal, p->name().c_str(),
                 p->startedPid());
        p->signalProcessGroup(signal);
    }
}

// The order matters: the process leaves the list first, so that the size logged and tested is what
// remains, and it is deleted only after the status manager has read it.
void JobMgr::taskExit(StarterProcess* process) {
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s Task process (%d) exited, process_count=%d, task id=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size(), taskIdOf(process));
    // While others remain the timer keeps running, so that they still get their SIGKILL.
    if (process_list.size() == 0) exit_timer.cancel();
    process->ended(process->waitStatus(), process->usage());
    status_mgr->taskCompleted(dynamic_cast<TaskProcess*>(process));
    delete process;
    // Comes last, with the process off the list and its result recorded, because this step may
    // start the end chain.
    taskCompletes();
}

// Goes the way of taskExit, but reports to the status manager as the master task.
void JobMgr::masterTaskExit(StarterProcess* process) {
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    if (process_list.size() == 0) exit_timer.cancel();
    process->ended(process->waitStatus(), process->usage());
    status_mgr->masterTaskCompleted(dynamic_cast<TaskProcess*>(process));
    // Needs the process, so it stands before the delete, and it comes before taskCompletes because
    // the epilogs take their environment from this same object.
    environment->setMasterExitStatus(process->exitStatus(), status_file);
    delete process;
    taskCompletes();
}
