// A task the MPICH process manager asks for: the request and its answer go
// over the connection the start daemon passed on. Tasks whose output goes
// to the step's files append to them from the initial directory.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "MpichMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "environment/Environment.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/NetProcess.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// Sends one integer as a record of its own. It leaves the stream encoding, so a caller that wants
// to read next has to call decode() first, as runSlaveTask does after its first answer.
bool sendCode(QvStream& stream, int code) {
    stream.encode();
    return stream.route(code) && stream.endofrecord(TRUE);
}
}  // namespace

// Runs a fixed exchange before any fork: answer 1 or 0 for master, read the manager pid (master
// alone), the command and the IO flag, then answer 0 or -7. The peer has to follow the same order,
// since nothing in the record names its fields.
void MpichMgr::runSlaveTask(int fd, int command) {
    const char* step = Starter::step_id.c_str();
    FileDesc connection(fd);
    connection.limitTo(InboundLimits::current().first_header_seconds);
    QvStream stream(&connection, XDR_DECODE);
    Status* status = status_mgr->statusRec();
    // For a terminated step the request is consumed and -9 goes out where the peer expects the
    // master flag. A preempted step, below, returns without an answer.
    if (status != nullptr && status->isTerminated()) {
        stream.skiprecord();
        sendCode(stream, -9);
        return;
    }
    if (status != nullptr && status->state() == Status::STATE_PREEMPTED) {
        dprintfx(D_FULLDEBUG, "%s state is PREEMPTED, returning\n", "virtual void MpichMgr::runSlaveTask(int, int)");
        return;
    }
    if (command != SpawnMpichParallelTaskCmd) {
        dprintfx(D_ALWAYS, "%s invalid command code is received .\n", step);
        return;
    }
    bool master = masterHere();
    if (!sendCode(stream, master ? 1 : 0)) return;
    stream.decode();
    // The pid is read just after a 1 was sent. After a 0 the next field is already the command, so
    // reading a pid there would shift every later field.
    if (master && !stream.route(manager_pid)) {
        dprintfx(D_ALWAYS, "%s Cannot receive the Manager Pid .\n", step);
        return;
    }
    string task_command;
    if (!stream.route(task_command)) {
        dprintfx(D_ALWAYS, "%s Cannot receive command to start parallel task.\n", step);
        return;
    }
    int io_flag = 0;
    if (!stream.route(io_flag)) {
        dprintfx(D_ALWAYS, "%s Cannot receive IO flag to start parallel task.\n", step);
        return;
    }
    stream.skiprecord();

    int code = 0;
    TaskInstance* instance = findTaskInstance(TaskInstance::STATE_READY);
    if (instance == nullptr) {
        dprintfx(D_ALWAYS, "%s Request to start all tasks failed, no tasks are in ready state.\n", step);
        code = -7;
    }
    // A 0 says that a ready instance was found, not that the task runs. The fork comes later and
    // its failure is reported through stepError.
    if (!sendCode(stream, code) || code != 0) return;

    TaskProcess* process = new TaskProcess(StarterProcess::TASK, this, instance);
    process->task_cmd = task_command;
    StepVars* vars = the_step->stepVars();
    // The working directory has to be in the environment before getTaskEnv builds the array handed
    // to the child.
    environment->setPwdVar(vars != nullptr ? vars->initialDir() : string());
    char** envp = environment->getTaskEnv();
    Credential* owner = the_job->credential();
    string user = owner != nullptr ? owner->userName() : string();
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(task_command.c_str()),
                    nullptr};
    int rc;
    if (io_flag == 0) {
        // Set before the fork so that the child's copy of this object carries the flag when
        // initTask tests it. The duplicate made below takes the lowest free descriptor from 3 up,
        // which keeps it off the standard three, and close-on-exec stops programs started later
        // from holding it open.
        task_stdio_to_files = true;
        // The child's initTask opens the step's files.
        rc = process->setpenv(nullptr, 0, nullptr, user.c_str(), 41, envp, argv);
        // The process manager learns of the step's end by this connection
        // closing: the first one stays open until completion.
        if (master && local_socket < 0) local_socket = fcntl(connection.fd(), F_DUPFD_CLOEXEC, 3);
    } else {
        // The one connection fills all three slots, so the task talks to the peer directly.
        FileDesc* fds[] = {&connection, &connection, &connection};
        rc = process->setpenv(nullptr, 3, fds, user.c_str(), 41, envp, argv);
    }
    // Saved at once, because freeing and message formatting can change errno before it is
    // reported.
    int err = errno;
    delete[] envp;
    if (rc < 0) {
        delete process;
        string message;
        dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                     "parallel task", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return;
    }
    if (master) dprintfx(D_ALWAYS, "%s Mpich  parallel manager process Id = %d.\n", step, manager_pid);
    // Reached after a successful start. The process is listed and tied to its instance before
    // mpichTaskStarted is told, so that call sees an instance that has its process. On failure the
    // process was deleted and neither link was made.
    process_list.insert_first(process);
    instance->taskProcess(process);
    dprintfx(D_ALWAYS, "%s Mpich  parallel task started, command = %s (pid=%d process count=%d).\n", step,
             task_command.c_str(), process->startedPid(), process_list.size());
    status_mgr->mpichTaskStarted(instance);
}

// Does extra work for tasks started with IO flag 0; others return after the base step.
void MpichMgr::initTask() {
    JobMgr::initTask();
    if (!task_stdio_to_files) return;
    StepVars* vars = the_step->stepVars();
    string dir = vars != nullptr ? vars->initialDir() : string();
    if (chdir(dir.c_str()) != 0) {
        int err = errno;
        Machine* local = NetProcess::localMachine();
        string message;
        dprintfToBuf(message, MESSAGE, 1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                     comp_name, "initial working", dir.c_str(), local != nullptr ? local->getName().c_str() : "",
                     (int)geteuid(), err, strerror(err));
        startupFailure(message, Starter::theStarter != nullptr ? Starter::theStarter->childUnixPath().c_str() : "");
    }
    // Comes after chdir so that relative file names resolve from the initial directory.
    setStdio(*vars, APPEND_FILE);
}
