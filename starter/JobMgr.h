// The per-step job manager of the starter: made once the step has arrived,
// for the kind of step it is (SerialMgr, and the parallel managers to
// come). It drives the step's set-up as a chain of operations, each started
// directly or by a child's exit, and turns the starter's signals and the
// start daemon's orders into its own. Every operation runs on the
// starter's one thread. The set-up operations that return int answer 0
// when the step goes on and 1 when it was ended.
//
// The members and the virtual slots are the manager's whole; the work of
// each slot comes with the part of the step it belongs to, and until then
// the slot logs NOT IMPLEMENTED and answers its failure value (1 for the
// set-up chain). The step's status manager, status file and environment
// are made by the constructor and deleted with the manager.
#ifndef QV_STARTER_JOB_MGR_H
#define QV_STARTER_JOB_MGR_H

#include <sys/types.h>

#include "fwork/Vector.h"
#include "job/Status.h"
#include "job/TaskInstance.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "util/String.h"
#include "util/UiList.h"

class Credential;
class Environment;
class Job;
class JobMgr;
class Mailer;
class ProcessLimit;
class PrologProcess;
class QvMachine;
class StarterProcess;
class StatusFile;
class StatusMgr;
class Step;
class StepVars;
class Task;
class TaskProcess;

// exit_timer's event: the processes did not end in time (killStep).
class ExitTimerEvent : public SynchronizationEvent {
public:
    explicit ExitTimerEvent(JobMgr* mgr) : mgr(mgr) {}
    void post_ready() override;
    JobMgr* mgr;
};

// ckpt_timer's event: nothing arms the timer, and its expiry does nothing.
class CkptTimerEvent : public SynchronizationEvent {
public:
    explicit CkptTimerEvent(JobMgr* mgr) : mgr(mgr) {}
    void post_ready() override {}
    JobMgr* mgr;
};

class JobMgr {
public:
    // How setStdio opens the output and error files.
    enum trunc_flag { DO_NOT_TRUNC_FILE = 0, TRUNC_FILE = 1, APPEND_FILE = 2 };

    // Takes `job` over (deleted with the manager); its first step is the
    // starter's.
    explicit JobMgr(Job* job);
    virtual ~JobMgr();
    JobMgr(const JobMgr&) = delete;
    JobMgr& operator=(const JobMgr&) = delete;

    // ---- virtual operations, in slot order ----
    virtual void initiateExecOrder() {}
    virtual void sendStartupMail() {}
    virtual void runSlaveTask(int fd, int command);
    virtual void runSSHD(int fd);
    virtual void cleanupStdErr();
    virtual void readPipeFromTask(TaskProcess*) {}
    virtual int hardLimitSignal() { return 9; }
    virtual void startupFailure(string& message, const char* path);
    virtual void buildHostList();
    virtual void initMasterTask();
    virtual void initTask();
    virtual void taskExit(StarterProcess* process);
    virtual void masterTaskExit(StarterProcess* process);
    virtual void vacateOrder();
    virtual void removeOrder();
    virtual void rejectOrder(string& text);
    virtual void flushOrder();
    virtual void killOrder();
    virtual void suspendOrder();
    virtual void resumeOrder();
    virtual void completeOrder();
    virtual void updateTaskPids(int*, int) {}
    virtual void processTaskStatus(unsigned int, unsigned int, string, int) {}
    virtual void removeStep(string) {}
    // The first port of SSHD_PORTS nothing listens on, or -8.
    virtual int findSSHDportToUse();
    virtual void setMasterHostPort(string, int) {}
    virtual void setupIO(StepVars& vars);
    virtual int getFullJob();
    virtual int prologsComplete();
    virtual int setupComplete();
    virtual int masterSetup(QvMachine* schedd);
    // A checkpointable step's checkpoint subdirectory, made when missing:
    // 0, or 1 with the failure's message.
    int makeCkptSubdir(StepVars& vars, string& message);
    virtual void taskCompletes() { cleanupJob(); }
    virtual int runMaster();
    virtual void terminateStep(int signal);
    virtual void terminateTasks(int signal);
    virtual void setCkptVars() {}
    virtual void setupTaskProcessAttrs();
    virtual void cleanupTaskProcessAttrs();
    virtual void cleanupJob();

    // ---- the child sides and exit handlers of the kinds of child ----
    // In a new prolog or epilog: the administrator's ids, a process group of
    // its own, the administrator's home and /dev/null on 0, 1 and 2; a
    // failed identity change ends the child with -1.
    void initProlog();
    void initEpilog() { initProlog(); }
    void initUeProlog();
    void initCheckPriv();
    void initUeEpilog();
    // In a new sshd: root's ids (a failure ends the child with 255), a
    // process group of its own, /dev/null on 0, 1 and 2.
    void initSSHD();
    // The prologs' exit handlers: the set-up goes on (0), or was ended (1).
    int prologExit(StarterProcess* process);
    int uePrologExit(StarterProcess* process);
    // The probe's exit: 1 when the step was ended, else setupComplete's.
    int checkPrivExit(StarterProcess* process);
    void ueEpilogExit(StarterProcess* process);
    // An epilog ended: out of process_list, its status taken, deleted, and
    // the step completes.
    void epilogExit(StarterProcess* process);
    void stepComplete();

    // ---- a task's own set-up, in the child (task/) ----
    void setProcessLimits(StepVars& vars);
    void setLimit(const ProcessLimit& limit);
    void setUmask();
    // The mask of a nine-character text: "R", "W", "X" (upper case) set
    // the bit of their place, anything else leaves it clear.
    static mode_t umaskOf(const string& text);
    void setStdio(StepVars& vars, trunc_flag flag);
    void openStd(int fd, const string& directory, const string& name, int flags);
    // The privilege probe: started, or the set-up completed at once on a
    // restart. 0 while it runs (or setupComplete's result); 1 when the step
    // was ended.
    int runCheckPriv();
    // A child's start-up failure report arrived (the starter's side).
    void childStartupFailure(int pid, string& message);
    // The start mail, addressed, with its common header; the caller's.
    Mailer* startupMailHeader();
    void stepError(string& message, Status::state_code state);

    // ---- the set-up chain and the rest ----
    int runJob();
    // The administrator's prolog, or continueSetup when none is configured.
    int runProlog();
    int continueSetup();
    // The owner's credentials checked, then the user environment prolog,
    // or prologsComplete when it is not to run.
    int runUeProlog();
    // The end chain (end/): 117 to the start daemon, the tasks' resource
    // sets released, then the epilogs (runEpilog also after a failed
    // prolog), the final status and the starter's exit 0.
    void runUeEpilog();
    void runEpilog();
    // A checkpoint/restart product step's workload partitions stopped.
    void cleanHven();
    // The credential failure flag and the message on the step's status.
    void recordCredentialError(const string& message);
    // The step's messages for an owner's credential that is not authorized
    // (2512-938, with the credential's text and `reason`) or that cannot
    // be set.
    string unauthorizedMessage(Credential& owner, int rc, const string& reason);
    string unsetCredentialMessage(Credential& owner, int rc);
    // A recovering starter (-r) ends the step the first one left: the
    // step's early end recorded, the status file read back, the owner's
    // credential fetched when the user's epilog is due, then cleanupJob.
    int jobRecovery();
    // The owner's credential again (81), for the user's epilog: the
    // epilog's phase ends when it cannot be had; an unauthorized or
    // unsettable one is recorded on the step.
    void recoverCredential();
    // Always 0: no login restriction stops the owner's step.
    int restricted_login(string&) { return 0; }
    TaskInstance* findTaskInstance(int task_id);
    TaskInstance* findTaskInstance(TaskInstance::state_code state);
    // Orders of the start daemon's limits (Starter::jobLimitExceeded).
    void hardLimitExceeded(int limit);
    void softLimitExceeded(int limit);
    void killStep();
    // The termination passes and signal delivery (control/).
    // With `every_task` (the exit timer's SIGKILL pass) every task-like
    // process is signalled, also those terminateTasks leaves to the master.
    void terminateProcesses(int signal, bool every_task = false);
    void signalStep(int signal);
    void signalMaster(int signal);
    void rejectjobStep(string& message, Status::state_code state);

    Job* the_job;
    Job* full_job = nullptr;
    Step* the_step = nullptr;
    StatusMgr* status_mgr = nullptr;
    StatusFile* status_file = nullptr;
    // The step's variables for its programs; points into the step, so it
    // goes before the job.
    Environment* environment = nullptr;
    Task* master_task = nullptr;
    UiList<StarterProcess> process_list;
    Vector<char*> host_list;
    string run_dir;
    string long_name;
    Timer exit_timer;
    ExitTimerEvent exit_timer_event;
    Timer ckpt_timer;
    CkptTimerEvent ckpt_timer_event;
    const char* comp_name = "";
    PrologProcess* ue_prolog = nullptr;
    int ckpt_interval = 0;
    int ckpt_in_progress = 0;
    string message_buffer;
};

#endif
