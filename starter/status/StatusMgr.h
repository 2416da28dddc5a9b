// The step's state on this machine. Each job manager owns one StatusMgr: the
// only place that changes the state of the step's Status for this machine
// and the states of its task instances, that turns the exit of a prolog,
// task or epilog into the step's state and message, that decides when the
// start daemon hears of it (the status transaction, 63) and that keeps in
// the step's status file what a recovering starter must find again.
//
// While the step is preempted every change goes to previous_state and the
// Status stays PREEMPTED until the resume order, stepTerminated or
// stepComplete puts it back. Everything runs on the starter's one thread.
#ifndef QV_STARTER_STATUS_MGR_H
#define QV_STARTER_STATUS_MGR_H

#include "job/Status.h"
#include "job/TaskInstance.h"
#include "util/SimpleVector.h"
#include "util/StatusFile.h"
#include "util/String.h"

#include <functional>

class Environment;
class JobMgr;
class StarterProcess;
class Step;
class TaskProcess;

class StatusMgr {
public:
    typedef enum prolog_state { NO_PROGRAM = 0, STARTUP_FAILURE = 1, PROGRAM_COMPLETED = 2 } PrologState_t;
    typedef Status::state_code State_t;

    StatusMgr(Step* step, StatusFile* file, JobMgr* mgr);

    Status* statusRec();
    void stepInitialization();
    void prologProcessingStarted() { runEpilog(1); }
    void uePrologProcessingStarted() { runUeEpilog(1); }
    int prologComplete(StarterProcess* p, Environment* env);
    int uePrologComplete(StarterProcess* p, Environment* env);
    int setupComplete();
    void setTasksStatus(TaskInstance::state_code s);
    void masterRunning(TaskInstance* ti);
    void taskStarted(TaskInstance* ti);
    void allTasksStarted();
    void mpichTaskStarted(TaskInstance* ti);
    void readyTasks();
    void readyMpichTasks();
    void masterTaskCompleted(TaskProcess* p);
    void taskCompleted(TaskProcess* p);
    Status::state_code processStartupFailed(StarterProcess* p, string& msg);
    void stepTerminated(Status::state_code s);
    void stepTerminated(string& msg, Status::state_code s);
    void softLimitExceeded(string& msg, int processes);
    void stepPreempt();
    // The resume (unpreempt) order: the state from before the preemption
    // back, reported unless it is a terminated one.
    void stepUnpreempted();
    void sendStatusStartd();
    void stepSuspended();
    // The resume order: only from SUSPENDED, the state from before it back
    // and the messages emptied; no report.
    void stepResumed();
    void stepComplete();
    void epilogComplete(StarterProcess* p);
    void ueEpilogComplete(StarterProcess* p);
    void epilogComplete(string& msg);
    void ueEpilogComplete(string& msg);
    void runEpilog(int v);
    void runUeEpilog(int v);
    void rsetAllocated(string list);
    string& rsetList() { return rset_list; }
    int saveScheddHost(string* host);
    int restore();
    void changeStepState(Status::state_code s);
    void changeTaskState(TaskInstance* ti, TaskInstance::state_code s);
    // Setting or authorizing the owner's credentials failed.
    void credentialError(const string& message);

    // The task state every instance gets when the step ends in `s`.
    static TaskInstance::state_code terminalTaskState(Status::state_code s);

    PrologState_t prolog_ran = NO_PROGRAM;
    PrologState_t ue_prolog_ran = NO_PROGRAM;
    int prolog_exit_status = 0;
    int ue_prolog_exit_status = 0;
    int run_epilog = 0;
    int run_ue_epilog = 0;
    int unload_switch_table = 0;
    int free_rsets = 0;
    int tasks_started = 0;
    bool soft_limit_exceeded = false;
    bool credential_error = false;
    Step* the_step;
    Status* status_rec = nullptr;
    State_t previous_state = Status::STATE_IDLE;
    StatusFile* status_file;
    JobMgr* job_mgr;
    bool ckpt_process_running = false;
    bool local_ckpt_term_started = false;
    bool ckpt_soft_limit_exceeded = false;
    bool ckpt_hard_limit_exceeded = false;
    bool flush_pending = false;
    SimpleVector<StatusFile::_adapter_window> window_list{0, 5};
    SimpleVector<int> adapter_window_list{0, 5};
    string rset_list;

private:
    // Sends the step's Status to the start daemon (63) through
    // Starter::enqueueToStartd and answers its return code.
    int reportStatus();
    // Every instance of the step: every node, task, instance in list order.
    void forEachInstance(const std::function<void(TaskInstance&)>& visit);
    // The start of a task: its instance RUNNING, the step RUNNING or SOME_
    // RUNNING; answers whether the step's state changed to a reportable one
    // (false when unchanged or now preempted) and the new state.
    bool startTask(TaskInstance* ti, Status::state_code& now);
    void resetTasks(bool mpich);
    int prologDone(StarterProcess* p, Environment* env, bool ue);
    void epilogDone(StarterProcess* p, bool ue);
    // The master task exit table, for the master (step state and Status
    // exit status) or another task.
    void taskExit(TaskProcess* p, bool master);
    bool isTerminated();
    const char* id();
    const char* programName();
    void setMessage(const string& text, Status::msg_level_code level);
};

#endif
