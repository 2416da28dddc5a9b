// A task the parallel environment asks for: the request and its answer go
// over the connection the start daemon passed on, which then becomes the
// task's standard input.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "ParallelMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "environment/Environment.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

bool sendCode(QvStream& stream, int code) {
    stream.encode();
    return stream.route(code) && stream.endofrecord(TRUE);
}
}  // namespace

void ParallelMgr::runSlaveTask(int fd, int command) {
    const char* step = Starter::step_id.c_str();
    // Both descriptors are the starter's until the end: the task has its
    // own copies.
    FileDesc connection(fd);
    FileDesc* null_file = nullptr;
    // A client that stalls must not hold the starter's only thread.
    connection.limitTo(InboundLimits::current().first_header_seconds);
    // The new stream stands at the request record.
    QvStream stream(&connection, XDR_DECODE);
    Status* status = status_mgr->statusRec();
    if (status != nullptr && status->isTerminated()) {
        stream.skiprecord();
        sendCode(stream, -8);
        return;
    }
    if (status != nullptr && status->state() == Status::STATE_PREEMPTED) {
        dprintfx(D_FULLDEBUG, "ParallelMgr::runSlaveTask() state is PREEMPTED, returning ready_ack (-13).\n");
        // A 76 client sends its request at once: read, it is not left
        // unread on the socket, whose close would then reset the
        // connection and take the answer with it. A 130 client waits for
        // the answer before it sends anything.
        if (command != SpawnParallelTaskManagerCmd) stream.skiprecord();
        sendCode(stream, -13);
        return;
    }
    int task_id = -1;
    if (command == SpawnParallelTaskManagerCmd) {
        dprintfx(D_JOB, "%s The SpawnParallelTaskManagerCmd is received, No Need to receive task Id.\n", step);
        if (!sendCode(stream, 0)) return;
        stream.decode();
    } else if (!stream.route(task_id)) {
        dprintfx(D_ALWAYS, "%s Cannot receive task id to start parallel task.\n", step);
        return;
    }
    string task_command;
    if (!stream.route(task_command)) {
        dprintfx(D_ALWAYS, "%s Cannot receive command to start parallel task.\n", step);
        return;
    }
    stream.skiprecord();

    int code = 0;
    TaskInstance* instance = nullptr;
    if (task_id == -1) {
        instance = findTaskInstance(TaskInstance::STATE_READY);
        if (instance == nullptr) {
            dprintfx(D_ALWAYS, "%s Request to start all tasks failed, no tasks are in ready state.\n", step);
            code = -2;
        }
    } else {
        instance = findTaskInstance(task_id);
        if (instance == nullptr) {
            dprintfx(D_ALWAYS, "%s Request to start task %d failed, task id not found.\n", step, task_id);
            code = -1;
        } else if (instance->taskProcess() != nullptr) {
            dprintfx(D_ALWAYS, "%s Request to start task %d failed, process is already running for this task.\n",
                     step, task_id);
            code = -2;
        }
    }
    if (!sendCode(stream, code) || code != 0) return;

    null_file = FileDesc::open("/dev/null", O_RDWR);
    TaskProcess* process = new TaskProcess(StarterProcess::TASK, this, instance);
    process->task_cmd = task_command;
    StepVars* vars = the_step->stepVars();
    environment->setPwdVar(vars != nullptr ? vars->initialDir() : string());
    char** envp = environment->getTaskEnv();
    Credential* owner = the_job->credential();
    string user = owner != nullptr ? owner->userName() : string();
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(task_command.c_str()),
                    nullptr};
    FileDesc* fds[] = {&connection, null_file, null_file};
    int rc = null_file != nullptr ? process->setpenv(nullptr, 3, fds, user.c_str(), 41, envp, argv) : -1;
    int err = errno;
    delete[] envp;
    delete null_file;
    if (rc < 0) {
        delete process;
        string message;
        dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                     "parallel task", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return;
    }
    process_list.insert_first(process);
    instance->taskProcess(process);
    if (task_id == -1) {
        dprintfx(D_ALWAYS, "%s All parallel task started, command = %s (pid=%d process count=%d).\n", step,
                 task_command.c_str(), process->startedPid(), process_list.size());
        status_mgr->allTasksStarted();
    } else {
        dprintfx(D_ALWAYS, "%s Parallel task started, task id = %d, command = %s (pid=%d process count=%d).\n",
                 step, task_id, task_command.c_str(), process->startedPid(), process_list.size());
        status_mgr->taskStarted(instance);
    }
}
