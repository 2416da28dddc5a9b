// A child process of the starter: a prolog, the privilege probe, a task,
// an epilog or the step's sshd. The job manager's exit handler records the
// child's wait status and usage here before the status manager reads them.
#ifndef QV_STARTER_STARTER_PROCESS_H
#define QV_STARTER_STARTER_PROCESS_H

#include <sys/resource.h>

#include "util/Process.h"
#include "util/String.h"

class JobMgr;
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

    StarterProcess(process_type kind, JobMgr* mgr) : _type(kind), job_mgr(mgr) {}

    process_type type() const { return _type; }
    // The child's wait status and usage once it ended.
    int exitStatus() const { return exit_status; }
    const struct rusage& usage() const { return child_usage; }
    void ended(int wait_status, const struct rusage& usage) {
        exit_status = wait_status;
        child_usage = usage;
    }

    process_type _type;
    JobMgr* job_mgr;
    int startup_failed = 0;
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

    TaskInstance* task_inst;
    string task_cmd;
    int _crid = -1;
};

#endif
