// A child process of the starter: a prolog, the privilege probe, a task,
// an epilog or the step's sshd. Its kind decides what the new process does
// before its program runs (initialize) and what the job manager does once
// it has ended (terminated); the job manager's exit handler records the
// child's wait status and usage here before the status manager reads them.
//
// The child side of setpenv and of the prologs runs more between fork and
// exec than async-signal-safe calls (log lines, the catalog, credentials,
// a start-up failure report): that is sound only because the starter has
// one thread, so no lock can be held across the fork. Every child side
// ends through childExit, never through the starter's exit.
#ifndef QV_STARTER_STARTER_PROCESS_H
#define QV_STARTER_STARTER_PROCESS_H

#include <sys/resource.h>

#include "util/Process.h"
#include "util/String.h"

class FileDesc;
class JobMgr;
class SynchronizationEvent;
class TaskInstance;

class StarterProcess : public Process {
public:
    enum process_type {
        PROLOG = 0,
        UE_PROLOG = 1,
        CHECK_PRIV = 2,
        MASTER_TASK = 3,
        TASK = 4,
        EPILOG = 5,
        UE_EPILOG = 6,
        SSHD = 7,
    };

    StarterProcess(process_type kind, JobMgr* mgr) : job_mgr(mgr), _type(kind) {}
    // Closes the pipe ends still open.
    ~StarterProcess() override;

    // ---- hooks, in slot order ----
    // In the new process: the kind's child side (the job manager's init
    // operation); nothing for a value outside the kinds.
    void initialize() override;
    using Process::exec_failure;
    // In the starter once the child has ended: the kind's exit handler.
    void terminated() override;
    // The talk-back pipe, its read end watched by the loop (readPipe). The
    // pipe call's result: 0, or negative.
    virtual int initPipe();
    // In the child: the (20, 29) report of a failed execution of
    // `command`, with `detail` (may be null) and the stat check of the
    // command's first word, to the job manager's startupFailure.
    virtual void exec_failure(char* command, char* detail);
    virtual void readPipe() {}

    process_type type() const { return _type; }
    // The pid the last start gave (kept once the child is reaped), or -1.
    int startedPid() const { return args != nullptr && args->_spawn_rc > 0 ? args->_spawn_rc : -1; }
    // "prolog", "task", ...; a name set earlier is kept.
    const string& name();
    // Element 0 (the starter's read end) or 1 (the child's write end);
    // null for any other value or before initPipe.
    FileDesc* processPipe(int end);
    void closePipe(int end);
    static void processPipeReady(void* process);

    // Starts the child and, in it, runs the program `argv` as `user` with
    // exactly `envp` (qvsetpenv's `mode`); `count` descriptors of `fds` go
    // onto 0, 1, ... 0 in the starter on success, negative on failure;
    // never returns in the child.
    int setpenv(SynchronizationEvent* event, int count, FileDesc** fds, const char* user, int mode,
                char** envp, char** argv);
    // The directory of the environment's last "PWD=" entry: 0 when it can
    // be searched under the caller's identity (or there is none); 1 with the
    // message otherwise. Its stat calls go through the Env.
    static int pwd_check(char** envp, const char* command, string& message);

    // The signal to the child, SIGCONT first (as root), only while the child
    // has not been reaped; the freezer group thawed first when tracking.
    // kill's result, or -1 with ESRCH when the child is gone.
    int signalProcess(int sig);
    // The same to the process group the child leads; a child that leads no
    // group gets it alone.
    int signalProcessGroup(int sig);
    // The freezer group's "tasks" and "freezer.state" (as root, through the
    // Env's files, never created): 0, or -1 logged.
    int process_tracking_register_child(int pid);
    void process_tracking_resume_for_sig();
    // The step's freezer group: <freezer dir>/<start daemon pid>/<pid>.
    static string freezerGroup();
    static bool processTracking();

    // How every child side ends: _exit with `status`; nothing of the
    // starter's own end (its sockets, its shutdown) runs in a child.
    [[noreturn]] static void childExit(int status);

    // The child's wait status and usage once it ended.
    int exitStatus() const { return exit_status; }
    const struct rusage& usage() const { return child_usage; }
    void ended(int wait_status, const struct rusage& usage) {
        exit_status = wait_status;
        child_usage = usage;
    }

    JobMgr* job_mgr;
    FileDesc* process_pipe[2] = {nullptr, nullptr};
    process_type _type;
    string _name;
    bool startup_failed = false;
    // The program it runs, as configured (messages name it).
    string program;

private:
    int exit_status = 0;
    struct rusage child_usage = {};
};

// The process of a task, the master task or the sshd, bound to the task
// instance it runs.
class TaskProcess : public StarterProcess {
public:
    TaskProcess(process_type kind, JobMgr* mgr, TaskInstance* instance)
        : StarterProcess(kind, mgr), task_inst(instance) {}
    // The instance no longer names this process.
    ~TaskProcess() override;

    // Hands the process to the manager's readPipeFromTask.
    void readPipe() override;

    TaskInstance* task_inst;
    string task_cmd;
    int _crid = -1;
};

#endif
