/*
 * Task exits enter through taskExit(). On the master they go straight to processTaskStatus(); on a
 * slave they are sent to the master, or kept in pending_exits until setMasterHostPort() names it.
 * processTaskStatus() either counts an exit or asks for the step's removal, and when the count
 * reaches the total taken in setupComplete(), completeMpichStep() signals the process manager.
 * That call also sets step_completed, by which masterTaskExit() knows the manager's death by
 * signal as a normal end. Setup must therefore be complete before the first exit is counted.
 */
#include "MpichMgr.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "environment/Environment.h"
#include "fwork/InetListenInfo.h"
#include "fwork/Machine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "parallel/MpichOutboundTransactions.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/Mailer.h"
#include "util/ProcessCredentials.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// Gives -1 for a process that is not a task process or has no task instance; the cast also lets a
// null pointer through to that answer.
int taskIdOf(StarterProcess* p) {
    TaskProcess* task = dynamic_cast<TaskProcess*>(p);
    return task != nullptr && task->task_inst != nullptr ? task->task_inst->id() : -1;
}

const char* localName() {
    Machine* local = NetProcess::localMachine();
    return local != nullptr ? local->getName().c_str() : "";
}
}  // namespace

MpichMgr* MpichMgr::theMpichMgr = nullptr;

MpichMgr::MpichMgr(Job* job) : ParallelMgr(job) { theMpichMgr = this; }

MpichMgr::~MpichMgr() {
    delete master_machine;
    master_machine = nullptr;
    if (local_socket >= 0) close(local_socket);
    // Cleared only while it still names this object, since the constructor of a later manager may
    // have replaced it.
    if (theMpichMgr == this) theMpichMgr = nullptr;
}

// Returns the port of the opened listener; masterSetup() takes a negative value, such as the -1
// for a missing starter, as failure.
int MpichMgr::setupListenSocket(string) {
    _listenInfo = new InetListenInfo();
    // A free port, which the listener reports once open.
    _listenInfo->setPort(0);
    Starter* starter = Starter::theStarter;
    return starter != nullptr ? starter->enableMasterListenSocket(_listenInfo) : -1;
}

// Returns 0 on success and 1 on failure. The listener is opened before its port is reported, so
// the port sent to the schedd is one already in use here. Both failures after the base setup
// reject the step.
int MpichMgr::masterSetup(QvMachine* schedd) {
    if (JobMgr::masterSetup(schedd) == 1) return 1;
    string message;
    int port = setupListenSocket(string());
    if (port < 0) {
        dprintfToBuf(message, MESSAGE, 20, 66, "%s: Cannot setup Master listen Port.\n", comp_name);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    _masterListenPort = port;
    Starter* starter = Starter::theStarter;
    // Reset before queueing because the status is read again just below: an older failure left in
    // it would otherwise be taken for a failure to send the port.
    if (starter != nullptr) starter->cmdStatus(Starter::RC_OK);
    string step_id = the_step->id();
    bool queued = schedd != nullptr &&
                  schedd->queueSchedd(new MpichReadyOutboundTransaction(_masterListenPort, &step_id)) == 1;
    // A null schedd leaves `queued` false, so it ends in the same rejection as a refused
    // transaction.
    if (!queued || (starter != nullptr && starter->cmdStatus() != Starter::RC_OK)) {
        dprintfToBuf(message, MESSAGE, 20, 67, "%s: Cannot send Master listen Port to the schedd.\n", comp_name);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    dprintfx(D_JOB, "%s: Mpich Master Port is %d.\n", "virtual int MpichMgr::masterSetup(QvMachine*)", port);
    StepVars* vars = the_step->stepVars();
    if (vars != nullptr) removeOldOutput(*vars);
    return 0;
}

// The tasks append, so they start from empty files. The names are the
// owner's: they are removed under the owner's identity.
void MpichMgr::removeOldOutput(StepVars& vars) {
    Credential* owner = the_job->credential();
    // unsetEuid() is called on failure too, so the starter leaves under its own identity either
    // way. The old files then stay, and setup goes on.
    if (owner == nullptr || owner->setUserEuid() != 0) {
        EffectiveIdentity::unsetEuid();
        dprintfx(D_ALWAYS, "%s Cannot take the owner's identity to remove the old output files.\n",
                 Starter::step_id.c_str());
        return;
    }
    struct Which {
        string name;
        const char* removing;
        const char* missing;
    } files[] = {
        {vars.output(), "%s: Remove the output file (%s).\n", "%s: The output file (%s) does not exits.\n"},
        {vars.error(), "%s: Remove the error file (%s).\n", "%s: The error file (%s) does not exits.\n"},
    };
    for (Which& file : files) {
        if (file.name.empty()) continue;
        // A relative name is taken from the step's initial directory: "out" under /home/u becomes
        // /home/u/out, while /tmp/out stays as it is. /dev/null is left alone because it is a
        // device, not old output.
        string path = file.name.c_str()[0] == '/' ? file.name : vars.initialDir() + "/" + file.name;
        if (path == "/dev/null") continue;
        dprintfx(D_FULLDEBUG, file.removing, comp_name, path.c_str());
        if (unlink(path.c_str()) != 0 && errno == ENOENT) dprintfx(D_FULLDEBUG, file.missing, comp_name, path.c_str());
    }
    EffectiveIdentity::unsetEuid();
}

// A repeated call replaces the earlier master. The new machine must be in place before the kept
// exits are sent, because sendTaskStatus() drops an exit when there is none.
void MpichMgr::setMasterHostPort(string host, int port) {
    _masterListenPort = port;
    delete master_machine;
    master_machine = new QvMachine();
    master_machine->setName(host.c_str());
    master_machine->initMasterStarter(port);
    dprintfx(D_JOB, "%s: Mpich Master Host Name is %s , master_port number %d.\n",
             "virtual void MpichMgr::setMasterHostPort(String, int)", host.c_str(), port);
    // Exits of tasks that ended before the master was known, in order.
    std::vector<PendingExit> pending;
    // The swap empties the member before the first send, so a later call does not send the same
    // exits again.
    pending.swap(pending_exits);
    for (const PendingExit& e : pending) sendTaskStatus(e.task_id, e.status, e.limit);
}

// Reads _totalTaskCount, so setupComplete() sets that first; three tasks give QUIVR_TOTAL_TASKS=3.
// Without a cluster the directory variable is still added, with an empty value.
void MpichMgr::setupUserEnvironment() {
    string total("QUIVR_TOTAL_TASKS=");
    total += string((long long)_totalTaskCount);
    environment->addUserVar(&total);
    QvCluster* cluster = QvConfig::this_cluster;
    string comm("QUIVR_COMM_DIR=");
    if (cluster != nullptr) comm += cluster->get_comm_directory();
    environment->addUserVar(&comm);
}

int MpichMgr::setupComplete() {
    if (ParallelMgr::setupComplete() != 0) return 1;
    // The host list holds one entry per task, not per machine: hostB, hostC, hostC makes 3, the
    // number of exits the master waits for.
    _totalTaskCount = host_list.size();
    setupUserEnvironment();
    return 0;
}

// Several tasks write to the same files, so each must append; truncating on open would lose what
// the others wrote. Old contents are removed once, in masterSetup().
void MpichMgr::setupIO(StepVars& vars) { setStdio(vars, APPEND_FILE); }

void MpichMgr::readyTasks() { status_mgr->readyMpichTasks(); }

// Takes over the process and deletes it at the end, so the id, wait status and limit flag are
// copied into locals first.
void MpichMgr::taskExit(StarterProcess* process) {
    const char* step = Starter::step_id.c_str();
    // Taken off the list before the size is tested, so that zero means this was the last process
    // here and the exit timer has nothing left to wait for.
    process_list.delete_elem(process);
    int task_id = taskIdOf(process);
    dprintfx(D_JOB, "%s: %s Task process (%d) exited, process_count=%d, task id=%d.\n",
             "virtual void MpichMgr::taskExit(StarterProcess*)", step, process->startedPid(), process_list.size(),
             task_id);
    if (process_list.size() == 0) exit_timer.cancel();
    int status = process->waitStatus();
    process->ended(status, process->usage());
    status_mgr->taskCompleted(dynamic_cast<TaskProcess*>(process));
    int limit = status_mgr->soft_limit_exceeded ? 1 : 0;
    Status* rec = status_mgr->statusRec();
    // A missing status record counts as not terminated. Once the step is terminated, its exits are
    // neither counted on the master nor sent to it.
    bool terminated = rec != nullptr && rec->isTerminated();
    if (masterHere()) {
        if (!terminated) {
            dprintfx(D_FULLDEBUG, "%s: Calling processTaskStatus() for tasks exit on Master.\n", step);
            processTaskStatus((unsigned)task_id, (unsigned)status, string(localName()), limit);
        }
    } else if (terminated) {
        dprintfx(D_FULLDEBUG, "%s: NOT sending completion status to master because step was terminated.\n", step);
    } else if (master_machine == nullptr) {
        // Sent once the master's port arrives: the master waits for every exit.
        dprintfx(D_ALWAYS, "%s: The master machine is not set yet; the completion status is kept.\n", step);
        pending_exits.push_back(PendingExit{task_id, status, limit});
    } else {
        sendTaskStatus(task_id, status, limit);
    }
    delete process;
    taskCompletes();
}

void MpichMgr::sendTaskStatus(int task_id, int status, int limit) {
    if (master_machine == nullptr) return;
    master_machine->queueMasterStarter(new SendTaskStatusOutboundTransaction(task_id, status, limit));
}

// Splits a wait status by its bits: the low seven are the signal, 128 marks a core dump, and the
// next eight are the exit code. 768 is thus exit code 3 with no signal, and 139 is signal 11 with
// a core dump.
void MpichMgr::processTaskStatus(unsigned int task_id, unsigned int status, string host, int limit_exceeded) {
    int signal = status & 127;
    int core = status & 128;
    int code = (status >> 8) & 255;
    dprintfx(D_JOB, "%s: %s Task (%d) exited on (%s), termsig = %d, coredump = %d, retcode = %d\n",
             "virtual void MpichMgr::processTaskStatus(unsigned int, unsigned int, String, int)",
             Starter::step_id.c_str(), task_id, host.c_str(), signal, core, code);
    const char* me = comp_name;
    string message;
    // Stays true for an ordinary exit with any code, for SIGXFSZ, and for SIGXCPU when the limit
    // flag is 0. Other signals, and SIGXCPU with the flag set, clear it and supply the removal
    // message.
    bool counted = true;
    if (signal == SIGXCPU) {
        dprintfx(D_JOB, "%s: The Task, %d, Limit exceeded.\n", me, task_id);
        if (limit_exceeded != 0) {
            dprintfToBuf(message, MESSAGE, 20, 62, "%s: The Task, %d, on node (%s) is terminated due to Limits exceeded.\n",
                         me, task_id, host.c_str());
            counted = false;
        }
    } else if (signal == SIGXFSZ) {
        dprintfx(D_JOB, "%s: The Task, %d, Size Limit exceeded.\n", me, task_id);
    } else if (signal != 0) {
        if (core)
            dprintfToBuf(message, MESSAGE, 20, 64, "%s: The Task, %d,  on node (%s) core dumped.\n", me, task_id,
                         host.c_str());
        else
            dprintfToBuf(message, MESSAGE, 20, 63, "%s: The Task, %d,  on node (%s) is terminated with a signal %d.\n",
                         me, task_id, host.c_str(), signal);
        counted = false;
    } else {
        dprintfx(D_JOB, "%s: The Task, %d, completed normally.\n", me, task_id);
    }
    // An exit that is not counted leaves the total out of reach: with three tasks and one killed,
    // the count stops at 2 and the step ends by removal instead.
    if (!counted) {
        removeStep(message);
        return;
    }
    _completedTaskCount += 1;
    if (_completedTaskCount == _totalTaskCount) completeMpichStep();
}

// The process handled here is the process manager, not one of the counted tasks, so its exit
// leaves _completedTaskCount alone.
void MpichMgr::masterTaskExit(StarterProcess* process) {
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    if (process_list.size() == 0) exit_timer.cancel();
    process->ended(process->waitStatus(), process->usage());
    status_mgr->masterTaskCompleted(dynamic_cast<TaskProcess*>(process));
    // Both conditions below matter: a SIGTERM before completion stays 15, the same signal
    // afterwards becomes 0, and a nonzero exit code is kept in either case.
    int status = process->exitStatus();
    // The process manager ended by completeMpichStep: its signal is the
    // step's normal end.
    if (WIFSIGNALED(status) && step_completed) status = 0;
    environment->setMasterExitStatus(status, status_file);
    delete process;
    taskCompletes();
}

void MpichMgr::removeStep(string message) {
    // Several tasks can fail, but the schedd gets one request, with the message of the first
    // failure counted. If task 2 fails and then task 1, only the text about task 2 is sent.
    if (step_term_sent_to_schedd) return;
    Machine* machine = Machine::get_machine(the_job->host().c_str());
    QvMachine* schedd = dynamic_cast<QvMachine*>(machine);
    if (schedd != nullptr)
        schedd->queueSchedd(new MpichTerminateStepOutboundTransaction(message, the_step->id()));
    step_term_sent_to_schedd = true;
}

void MpichMgr::cleanupJob() {
    // The machine file is ParallelMgr's, written and removed by its path.
    ParallelMgr::cleanupJob();
}

void MpichMgr::completeMpichStep() {
    if (local_socket > 0) {
        close(local_socket);
        local_socket = -1;
    }
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    // Pids below 2 must not get through: kill() takes 0 as the caller's own process group and -1
    // as every process it may signal, and pid 1 negated below would be that -1. The unset value -1
    // is shut out as well.
    if (task_stdio_to_files && manager_pid >= 2 && owner != nullptr) {
        // The pid came from the step itself: the signals go from a child
        // with all of the owner's ids, so the kernel refuses any process
        // that is not the owner's.
        int target = getpgid(manager_pid) == manager_pid ? -manager_pid : manager_pid;
        pid_t child = fork();
        if (child == 0) {
            // The child leaves by _exit(), so it does not run the starter's exit handlers or flush
            // its copied buffers. Its exit status carries errno to the parent, with EPERM in place
            // of 0 so that a failure cannot look like success.
            if (qv_linux_setpcred(owner->uid(), owner->gid()) != 0) _exit(errno != 0 ? errno : EPERM);
            // SIGCONT goes first because a stopped process would not act on SIGTERM until it was
            // continued.
            if (kill(target, SIGCONT) != 0 || kill(target, SIGTERM) != 0) _exit(errno != 0 ? errno : EPERM);
            _exit(0);
        }
        int wstatus = 0;
        // Waiting reaps the child and yields its errno: status 1 is logged as EPERM. A refused
        // signal is only logged, and the step still counts as completed below.
        if (child < 0) {
            dprintfx(D_ALWAYS, "%s Cannot fork to end the Mpich parallel manager. errno=%d [%s]\n",
                     Starter::step_id.c_str(), errno, strerror(errno));
        } else if (waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) {
            dprintfx(D_ALWAYS, "%s Cannot signal the Mpich parallel manager (%d). errno=%d [%s]\n",
                     Starter::step_id.c_str(), manager_pid, WEXITSTATUS(wstatus), strerror(WEXITSTATUS(wstatus)));
        }
    }
    // Clearing this flag keeps a second call from signalling a pid that may since belong to
    // another process.
    task_stdio_to_files = false;
    _completedTaskCount = 0;
    step_completed = true;
}

void MpichMgr::sendStartupMail() {
    Mailer* mail = mpichStartupMail();
    mail->send();
    delete mail;
}

Mailer* MpichMgr::mpichStartupMail() {
    Mailer* mail = startupMailHeader();
    Task* master = the_step != nullptr ? the_step->masterTask() : nullptr;
    // Without a master task or its variables the mail is still built, with an empty executable.
    TaskVars* task_vars = master != nullptr ? master->taskVars() : nullptr;
    const DebugFlags text = D_CATALOG | D_NOHEADER;
    string label;
    dprintfToBuf(label, text, 21, 5, "%s", "Executable:");
    // Labels are right-aligned in 18 columns so that their colons line up: "Executable:" has 11
    // characters and gets 7 blanks in front.
    mail->append_line("%18s %s\n", label.c_str(), task_vars != nullptr ? task_vars->executable().c_str() : "");
    dprintfToBuf(label, text, 21, 6, "%s", "Job Step Type:");
    mail->append_line("%18s %s\n", label.c_str(), "MPICH Parallel");
    dprintfToBuf(label, text, 21, 45, "%s", "Number of Tasks:");
    mail->append_line("%18s %d\n", label.c_str(), host_list.size());
    dprintfToBuf(label, text, 21, 46, "%s", "Host Name:");
    mail->append_line("%-30.30s\n", label.c_str());
    mail->append_line("%-30.30s\n", "------------------------------");
    // A machine is listed once for each of its tasks, in agreement with the task number above. A
    // null entry gives a blank row.
    for (int i = 0; i < host_list.size(); i++)
        mail->append_line("%-30s\n", host_list[i] != nullptr ? host_list[i] : "");
    return mail;
}
