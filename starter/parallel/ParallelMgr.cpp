/*
 * Carries one starter's share of a parallel step from fetching the full job, through prolog checks
 * and the READY report, to the start order, task completions and cleanup. Nearly every decision
 * turns on masterHere(): the master starter prepares files and launches the master task, while a
 * slave goes straight to setup and later waits for its remove order. State is shared through
 * full_job, process_list and the status record. The setup methods return 0 to go on, or 1 after
 * stepError has marked the step REJECTED.
 */
#include "ParallelMgr.h"

#include "SendJobStepOutboundTransaction.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StarterStep.h"
#include "config/QvMachine.h"
#include "environment/Environment.h"
#include "fwork/Machine.h"
#include "job/CkptCntlFile.h"
#include "job/Credential.h"
#include "job/GenericFunctor.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/Mailer.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;
}

ParallelMgr::~ParallelMgr() {
    // Cleared before the job is deleted, because its entries point into full_job.
    host_list.clear();
    // On a slave getFullJob may have set full_job to the_job itself, which is not this class's to
    // delete here.
    if (full_job != the_job) delete full_job;
    full_job = nullptr;
}

// Each guard logs and drops the order without changing the step's state. The state is tested
// first, so a second order while the master task runs is reported as SOME_RUNNING and never
// reaches the process count check.
void ParallelMgr::initiateExecOrder() {
    const char* step = Starter::step_id.c_str();
    Status* status = status_mgr->statusRec();
    if (status == nullptr || status->state() != Status::STATE_READY) {
        dprintfx(D_ALWAYS,
                 "%s Ignoring request to start executable because step is not in a READY state (state = %s).\n",
                 step, status != nullptr ? status->stateName() : "UNKNOWN");
        return;
    }
    if (process_list.size() != 0) {
        dprintfx(D_ALWAYS,
                 "%s Ignoring request to start executable because active process count is not zero (process "
                 "count = %d).\n",
                 step, process_list.size());
        return;
    }
    // A slave starter has no master task to run.
    if (!masterHere()) {
        dprintfx(D_ALWAYS, "%s Ignoring request to start executable because the master task does not run here.\n",
                 step);
        return;
    }
    runMaster();
}

void ParallelMgr::sendStartupMail() {
    Mailer* mail = startupMail();
    mail->send();
    delete mail;
}

// Every lookup tolerates a missing step, master task or instance, printing an empty value or 0, so
// the mail can still be built. Labels are right-aligned to 18 columns: "Job Step Type:" has 14
// characters and gets 4 leading spaces.
Mailer* ParallelMgr::startupMail() {
    Mailer* mail = startupMailHeader();
    Task* master = the_step != nullptr ? the_step->masterTask() : nullptr;
    TaskVars* task_vars = master != nullptr ? master->taskVars() : nullptr;
    TaskInstance* instance = master != nullptr ? master->getFirstTaskInstance() : nullptr;
    const DebugFlags text = D_CATALOG | D_NOHEADER;
    string label;
    dprintfToBuf(label, text, 21, 5, "%s", "Executable:");
    mail->append_line("%18s %s\n", label.c_str(), task_vars != nullptr ? task_vars->executable().c_str() : "");
    dprintfToBuf(label, text, 21, 6, "%s", "Job Step Type:");
    mail->append_line("%18s %s\n", label.c_str(), "Parallel");
    dprintfToBuf(label, text, 21, 46, "%s", "Master node:");
    mail->append_line("%18s %s\n", label.c_str(), instance != nullptr ? instance->machineName().c_str() : "");
    dprintfToBuf(label, text, 21, 47, "%s", "Number of Nodes:");
    mail->append_line("%18s %d\n", label.c_str(), the_step != nullptr ? the_step->nodes().size() : 0);
    dprintfToBuf(label, text, 21, 45, "%s", "Number of Tasks:");
    // The master task is not counted: with task ids -1, 0, 1 and 2 in the step, the mail says 3.
    mail->append_line("%18s %d\n", label.c_str(), host_list.size());
    return mail;
}

void ParallelMgr::updateTaskPids(int* pids, int count) {
    if (the_step == nullptr || pids == nullptr) return;
    // The instances take the ids in traversal order; past `count` an
    // instance finds -1 and keeps what it has, so no instance reads beyond
    // the ids that came.
    int instances = the_step->taskInstanceCount();
    // Sized at least 1 even when the step has no instances; that case returns below before either
    // traversal.
    Vector<int> ids(instances > 0 ? instances : 1, 1);
    // With two instances holding 111 and 222 and a single new id 333, the list becomes 333, -1 and
    // the instances end with 333 and 222.
    for (int i = 0; i < instances; i++) ids.insert(i < count ? pids[i] : -1);
    // Taken after the last insert, so the vector can no longer grow and move its storage under the
    // pointer.
    int* cursor = instances > 0 ? &ids[0] : nullptr;
    if (cursor == nullptr) return;
    int taken = 0;
    int* counter = &taken;
    // setPid takes both pointers by reference, so a step made by one instance is seen by the next;
    // cursor and counter must therefore be variables that outlive the traversal.
    GenericFunctor<TaskInstance, int, int (TaskInstance::*)(int*&, int*&), int*, int*****> set(&TaskInstance::setPid);
    set.addArg(cursor);
    set.addArg(counter);
    the_step->traverseTaskInstances(set);
    // A separate pass, so attachRSet starts only once the pid traversal is over.
    GenericFunctor<TaskInstance, int, int (TaskInstance::*)(), int****, int*****> attach(&TaskInstance::attachRSet);
    the_step->traverseTaskInstances(attach);
}

int ParallelMgr::getFullJob() {
    StarterStep* own = dynamic_cast<StarterStep*>(the_step);
    // A slave whose step has a nonzero level needs no fetch and borrows the_job; any other starter
    // asks the schedd on the job's host.
    if (!masterHere() && own != nullptr && own->level() != 0) {
        full_job = the_job;
        return 0;
    }
    Starter* starter = Starter::theStarter;
    QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine(the_job->host().c_str()));
    // Reset before queueing, so that an RC_FAIL left by an earlier command is not taken for a
    // failure of this fetch.
    if (starter != nullptr) starter->cmdStatus(Starter::RC_OK);
    full_job = new Job();
    string step_id = the_step->id();
    SendJobStepOutboundTransaction* t = new SendJobStepOutboundTransaction(full_job, &step_id, QV_XactSchedd);
    bool queued = machine != nullptr && machine->queueSchedd(t) == 1;
    // The fetch fails if the machine is unknown, the transaction is not queued, or RC_FAIL has
    // been recorded since the reset.
    if (!queued || (starter != nullptr && starter->cmdStatus() == Starter::RC_FAIL)) {
        string message;
        dprintfToBuf(message, MESSAGE, 20, 31, "%s: Cannot receive job data from schedd on %s.\n", comp_name,
                     the_job->host().c_str());
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    return 0;
}

int ParallelMgr::prologsComplete() {
    if (!masterHere()) return setupComplete();
    // The full job's step is preferred because the_step holds just this machine's instances: the
    // task geometry must list hostB with 0 and also hostC with 1 and 2.
    Step* step = full_job != nullptr && full_job->steps() != nullptr ? full_job->steps()->first() : the_step;
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    // A control file is created only for a step with checkpointing on and unlimited blocking, and
    // not on a restart from a checkpoint.
    if (vars != nullptr && !(vars->flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) &&
        vars->checkpoint() != StepVars::CHECKPOINT_NO && vars->blockingUnlimited() != 0) {
        Credential* owner = the_job->credential();
        string message;
        // Starts as failure, so a missing credential or a failed change of user ends in the
        // rejection below with its own message.
        int rc = CkptCntlFile::CNTL_FILE_FAILURE;
        CkptCntlFile file(vars->ckptDir(), vars->ckptFile());
        // The file is the owner's; the starter's own ids and groups are
        // back as they were right after it.
        if (owner != nullptr && EffectiveIdentity::setEuid(owner->uid()) == 0) {
            rc = file.create(comp_name, message);
            if (rc == CkptCntlFile::CNTL_FILE_OK) {
                file.writeTaskGeometry(*step);
                file.close();
            }
        } else {
            dprintfToBuf(message, MESSAGE, 20, 46, "%s: Unable to set uid for user on %s.\n", comp_name,
                         NetProcess::localMachine() != nullptr ? NetProcess::localMachine()->getName().c_str() : "");
        }
        // Reached on both branches, before any rejection or the privilege probe, so neither runs
        // under the owner's ids.
        EffectiveIdentity::unsetEuid();
        if (rc == CkptCntlFile::CNTL_FILE_FAILURE) {
            stepError(message, Status::STATE_REJECTED);
            return 1;
        }
    }
    return runCheckPriv();
}

int ParallelMgr::setupComplete() {
    StepVars* vars = the_step->stepVars();
    if (vars != nullptr && (vars->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB)) cleanHven();
    string message;
    // The socket comes before the READY report: if it cannot be enabled, the startd is never told
    // the step is ready.
    if (Starter::theStarter != nullptr && Starter::theStarter->enableBaseUnixSocket(message) != 0) {
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    if (status_mgr->setupComplete() != 0) {
        dprintfToBuf(message, MESSAGE, 20, 32,
                     "%s: Cannot send READY status to the startd, the job step will be rejected.\n", comp_name);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    return 0;
}

// Expected to run again at each task exit, since a branch that finds processes left merely returns
// and relies on a later call to reach cleanupJob.
void ParallelMgr::taskCompletes() {
    const char* step = Starter::step_id.c_str();
    if (masterHere()) {
        TaskInstance* instance = master_task->getFirstTaskInstance();
        // An instance that still has a process means the master task is running and some other
        // task ended, so the finished tasks are made READY for new requests.
        if (instance != nullptr && instance->taskProcess() != nullptr) {
            dprintfx(D_JOB,
                     "%s taskCompletes: master task has not completed, resetting task state (process count = "
                     "%d).\n",
                     step, process_list.size());
            readyTasks();
        } else if (process_list.size() != 0) {
            // SIGTERM is sent only if the exit timer is neither armed nor expired, so later exits
            // do not signal again once termination is under way.
            if (exit_timer.state() != Timer::TIMER_ARMED && exit_timer.state() != Timer::TIMER_EXPIRED)
                terminateProcesses(15);
            dprintfx(D_JOB,
                     "%s taskCompletes: master task completed, waiting for all other tasks to terminate (process "
                     "count = %d).\n",
                     step, process_list.size());
        } else {
            dprintfx(D_JOB, "%s taskCompletes: master task and all other tasks have completed.\n", step);
            cleanupJob();
        }
        return;
    }
    Status* status = status_mgr->statusRec();
    // Without the master task, an empty process list does not end the step: if task 2 finishes
    // before any remove order it goes from COMPLETED back to READY. Cleanup needs a terminated
    // status as well as no processes.
    if (status == nullptr || !status->isTerminated()) {
        dprintfx(D_JOB,
                 "%s taskCompletes: master task not running on this node, resetting task state (process count = "
                 "%d).\n",
                 step, process_list.size());
        readyTasks();
    } else if (process_list.size() == 0) {
        cleanupJob();
    }
}

void ParallelMgr::setCkptVars() {
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    // A missing step or missing variables count as no checkpointing, so the state is set to "no"
    // or "yes" on every path.
    if (vars == nullptr || vars->checkpoint() == StepVars::CHECKPOINT_NO) {
        environment->setCkptState("no");
        return;
    }
    environment->changeCkptFile(the_step);
    environment->setCkptState("yes");
}

void ParallelMgr::readyTasks() { status_mgr->readyTasks(); }
