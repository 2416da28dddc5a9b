/*
 * Keeps two sets of states in agreement, the step's Status for this machine and the states of its
 * task instances, and sends the start daemon a report when the step's state moves. Starts, resets
 * and orders come in as method calls; nearly all of them first fetch the record through statusRec,
 * and most write the step's state through changeStepState, which diverts it while the step is
 * preempted. Task changes go through changeTaskState, which can move a group of instances at once.
 * The epilog flags and resource set list are written to the status file as they change, and
 * restore reads them back after a restart.
 */
#include "StatusMgr.h"

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvMachine.h"
#include "fwork/NetProcess.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "setup/StepInstances.h"
#include "util/Dprintf.h"

StatusMgr::StatusMgr(Step* step, StatusFile* file, JobMgr* mgr)
    : the_step(step), status_file(file), job_mgr(mgr) {}

const char* StatusMgr::id() { return Starter::step_id.c_str(); }

// An unset or empty component name falls back to the name dprintf uses, so messages never start
// with a blank program name.
const char* StatusMgr::programName() {
    if (job_mgr != nullptr && job_mgr->comp_name != nullptr && *job_mgr->comp_name) return job_mgr->comp_name;
    return dprintf_command();
}

// Looks the record up once and keeps it in status_rec. Without a step or a local machine the
// answer is null and nothing is kept, so the next call tries again. Callers must test the answer
// before they touch status_rec.
Status* StatusMgr::statusRec() {
    if (status_rec != nullptr || the_step == nullptr) return status_rec;
    MachineStatusSet& machines = the_step->machineStatus();
    QvMachine* local = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    if (local == nullptr) return nullptr;
    // The set's name index (Machine::nameCompare) finds the local entry.
    MachineStatusSet::cursor_t c = nullptr;
    Status* found = machines.attribute(*local, c);
    if (found == nullptr) {
        // A set without this machine is treated as an empty one: the local
        // machine is appended, so that every operation has a record.
        if (machines.size() > 0) {
            machines.reset(c);
            QvMachine* first = machines.next(c);
            dprintfx(D_ALWAYS, "%s The step's machines do not hold %s (the first is %s); it is added.\n", id(),
                     local->getName().c_str(), first != nullptr ? first->getName().c_str() : "");
        }
        // The cursor was used by the lookup and perhaps by the listing above, so it is cleared
        // before the insertion; the second lookup then fetches the record that belongs to the new
        // entry.
        c = nullptr;
        machines.insert_last(*local, c);
        found = machines.attribute(*local, c);
    }
    status_rec = found;
    return status_rec;
}

void StatusMgr::stepInitialization() {
    statusRec();
    setTasksStatus(TaskInstance::STATE_PENDING);
}

void StatusMgr::setMessage(const string& text, Status::msg_level_code level) {
    if (statusRec() != nullptr) status_rec->setMessage(text, level);
}

bool StatusMgr::isTerminated() { return statusRec() != nullptr && status_rec->isTerminated(); }

// The visitor's false tells firstStepInstance to go on to the next instance, which turns a search
// into a full walk.
void StatusMgr::forEachInstance(const std::function<void(TaskInstance&)>& visit) {
    firstStepInstance(the_step, [&](Task&, TaskInstance& ti) {
        visit(ti);
        return false;
    });
}

// Preemption lasts until someone writes the Status directly: a change arriving meanwhile, say to
// RUNNING, lands in previous_state and the Status still reads PREEMPTED. Callers that report
// therefore look at status_rec->state() again afterwards. Nothing is sent from here.
void StatusMgr::changeStepState(Status::state_code s) {
    if (statusRec() == nullptr) return;
    if (status_rec->state() == Status::STATE_PREEMPTED) {
        dprintfx(D_JOB, "%s Step is in preempted state. Previous status changed from %s to %s.\n", id(),
                 Status::stateName(previous_state), Status::stateName(s));
        previous_state = s;
        return;
    }
    dprintfx(D_JOB, "%s Step status changed from %s to %s.\n", id(), status_rec->stateName(), Status::stateName(s));
    status_rec->state(s);
}

// An instance whose sharedStart is 1 takes all others so marked along. If three were started
// together and one goes to COMPLETED, all three do, and their marks are cleared so that later
// changes are single again. A change to RUNNING leaves the marks in place.
void StatusMgr::changeTaskState(TaskInstance* ti, TaskInstance::state_code s) {
    if (ti->sharedStart() != 1) {
        dprintfx(D_JOB, "%s Task status changed from %s to %s (task id = %d).\n", id(), ti->stateName(),
                 TaskInstance::stateName(s), ti->id());
        ti->state(s);
        return;
    }
    forEachInstance([&](TaskInstance& member) {
        if (member.sharedStart() != 1) return;
        dprintfx(D_JOB, "%s Task status changed from %s to %s (task id = %d).\n", id(), member.stateName(),
                 TaskInstance::stateName(s), member.id());
        member.state(s);
        if (s != TaskInstance::STATE_RUNNING) member.sharedStart(0);
    });
}

void StatusMgr::setTasksStatus(TaskInstance::state_code s) {
    forEachInstance([&](TaskInstance& ti) {
        // Changing one member of a shared group changes the rest too, so the walk can meet
        // instances that already have the state; those are only logged.
        if (ti.state() == s)
            dprintfx(D_JOB, "%s Task status set to %s (task id = %d).\n", id(), TaskInstance::stateName(s), ti.id());
        else
            changeTaskState(&ti, s);
    });
}

// Step states without a row, STATE_COMPLETED among them, give the tasks COMPLETED.
TaskInstance::state_code StatusMgr::terminalTaskState(Status::state_code s) {
    static const struct {
        Status::state_code step;
        TaskInstance::state_code task;
    } table[] = {
        {Status::STATE_REJECTED, TaskInstance::STATE_REJECTED},
        {Status::STATE_REMOVED, TaskInstance::STATE_REMOVED},
        {Status::STATE_MACHINE_DOWN, TaskInstance::STATE_COMPLETED},
        {Status::STATE_VACATED, TaskInstance::STATE_VACATED},
        {Status::STATE_CANCELED, TaskInstance::STATE_CANCELED},
    };
    for (const auto& row : table)
        if (row.step == s) return row.task;
    return TaskInstance::STATE_COMPLETED;
}

// ---- starts and resets ----

bool StatusMgr::startTask(TaskInstance* ti, Status::state_code& now) {
    if (statusRec() == nullptr) return false;
    Status::state_code before = status_rec->state();
    tasks_started += 1;
    dprintfx(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", id(), tasks_started);
    changeTaskState(ti, TaskInstance::STATE_RUNNING);
    now = Status::STATE_RUNNING;
    forEachInstance([&](TaskInstance& other) {
        if (other.state() == TaskInstance::STATE_RUNNING) return;
        now = Status::STATE_SOME_RUNNING;
        dprintfx(D_FULLDEBUG, "%s Update status: found task with status of %s (task id = %d).\n", id(),
                 other.stateName(), other.id());
    });
    if (now == before) return false;
    changeStepState(now);
    return status_rec->state() != Status::STATE_PREEMPTED;
}

void StatusMgr::taskStarted(TaskInstance* ti) {
    Status::state_code now;
    if (startTask(ti, now)) reportStatus();
}

void StatusMgr::mpichTaskStarted(TaskInstance* ti) {
    Status::state_code now;
    // A step that is only partly running is reported just for the instance with id -1; for the
    // others the state changes silently until all are running. The order of the tests matters,
    // because `now` has a value only when startTask answers true.
    if (startTask(ti, now) && (ti->id() == -1 || now == Status::STATE_RUNNING)) reportStatus();
}

void StatusMgr::allTasksStarted() {
    if (statusRec() == nullptr) return;
    Status::state_code before = status_rec->state();
    bool some_not_running = false;
    forEachInstance([&](TaskInstance& ti) {
        if (ti.state() == TaskInstance::STATE_READY) {
            tasks_started += 1;
            changeTaskState(&ti, TaskInstance::STATE_RUNNING);
            // Marked only after the change to RUNNING: with the mark set earlier, changeTaskState
            // would walk the whole group again for each instance.
            ti.sharedStart(1);
        } else if (ti.state() != TaskInstance::STATE_RUNNING) {
            some_not_running = true;
        }
    });
    dprintfx(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", id(), tasks_started);
    // The counter also holds tasks started by earlier calls. At zero nothing runs, and the step
    // must not become SOME_RUNNING.
    if (tasks_started == 0) return;
    Status::state_code now = some_not_running ? Status::STATE_SOME_RUNNING : Status::STATE_RUNNING;
    if (now == before) return;
    changeStepState(now);
    if (status_rec->state() != Status::STATE_PREEMPTED) reportStatus();
}

// The mail comes after the start has been recorded and reported. A step with a tracker program
// gets none, and NOTIFY_ERROR counts here only if credentialError was called before.
void StatusMgr::masterRunning(TaskInstance* ti) {
    taskStarted(ti);
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    if (vars == nullptr || vars->trackerProgram().length() > 0) return;
    StepVars::notification_t n = vars->notification();
    if (n == StepVars::NOTIFY_ALWAYS || n == StepVars::NOTIFY_START ||
        (n == StepVars::NOTIFY_ERROR && credential_error))
        job_mgr->sendStartupMail();
}

// Puts COMPLETED instances back to READY and derives the step's state from the counts. With one
// instance RUNNING and two COMPLETED, running is 1, ready 2 and total 3: the step becomes
// SOME_RUNNING, or keeps its state when `mpich` is set.
void StatusMgr::resetTasks(bool mpich) {
    if (statusRec() == nullptr) return;
    Status::state_code before = status_rec->state();
    int total = 0, running = 0, ready = 0;
    forEachInstance([&](TaskInstance& ti) {
        total += 1;
        if (ti.state() == TaskInstance::STATE_RUNNING) running += 1;
        if (ti.state() == TaskInstance::STATE_READY) {
            ready += 1;
        } else if (ti.state() == TaskInstance::STATE_COMPLETED) {
            dprintfx(D_JOB, "%s Task status changed from %s to %s (task id = %d).\n", id(), ti.stateName(),
                     TaskInstance::stateName(TaskInstance::STATE_READY), ti.id());
            changeTaskState(&ti, TaskInstance::STATE_READY);
            ready += 1;
        }
    });
    // The instances have been reset by now, but a terminated step keeps its state and nothing is
    // reported.
    if (status_rec->isTerminated()) return;
    Status::state_code now;
    if (running == total) now = Status::STATE_RUNNING;
    else if (ready == total) now = Status::STATE_READY;
    else if (mpich) return;
    else now = Status::STATE_SOME_RUNNING;
    if (now == before) return;
    changeStepState(now);
    if (status_rec->state() != Status::STATE_PREEMPTED) reportStatus();
}

void StatusMgr::readyTasks() { resetTasks(false); }
void StatusMgr::readyMpichTasks() { resetTasks(true); }

// If the step was preempted during setup, READY waits in previous_state and the answer is 0
// without a report; stepUnpreempted sends it later.
int StatusMgr::setupComplete() {
    changeStepState(Status::STATE_READY);
    setTasksStatus(TaskInstance::STATE_READY);
    if (statusRec() == nullptr || status_rec->state() == Status::STATE_PREEMPTED) return 0;
    return reportStatus();
}

// ---- orders and the end ----

void StatusMgr::stepTerminated(Status::state_code s) {
    changeStepState(s);
    // For a preempted step the line above only reached previous_state. Copying it back lets the
    // end win over the preemption: an order with REMOVED leaves the Status REMOVED, not PREEMPTED.
    // No report goes out here.
    if (statusRec() != nullptr && status_rec->state() == Status::STATE_PREEMPTED) status_rec->state(previous_state);
    setTasksStatus(terminalTaskState(s));
}

void StatusMgr::stepTerminated(string& msg, Status::state_code s) {
    stepTerminated(s);
    setMessage(msg, Status::MSG_ERROR);
    dprintfx(D_ALWAYS, "%s %s\n", id(), msg.c_str());
}

void StatusMgr::softLimitExceeded(string& msg, int processes) {
    // The flag changes how a later exit by signal 24 is read, see kExitTable. With no processes
    // counted only the message is kept.
    if (processes > 0) soft_limit_exceeded = true;
    setMessage(msg, Status::MSG_ERROR);
    dprintfx(D_ALWAYS, "%s %s\n", id(), msg.c_str());
}

// The step's state is left alone; the flag stays set and lets masterRunning send its mail under
// NOTIFY_ERROR.
void StatusMgr::credentialError(const string& message) {
    credential_error = true;
    setMessage(message, Status::MSG_ERROR);
    dprintfx(D_ALWAYS, "%s %s\n", id(), message.c_str());
}

void StatusMgr::stepPreempt() {
    if (statusRec() == nullptr || status_rec->state() == Status::STATE_PREEMPTED) return;
    // Must be saved before the change, which overwrites the state. The early return for a step
    // already PREEMPTED protects this value, since a second save would store PREEMPTED and lose
    // the state to go back to.
    previous_state = status_rec->state();
    changeStepState(Status::STATE_PREEMPTED);
    sendStatusStartd();
}

void StatusMgr::stepUnpreempted() {
    if (statusRec() == nullptr || status_rec->state() != Status::STATE_PREEMPTED) return;
    // Written directly, because changeStepState would only store the value in previous_state again
    // while the Status reads PREEMPTED.
    status_rec->state(previous_state);
    if (!status_rec->isTerminated()) sendStatusStartd();
}

void StatusMgr::sendStatusStartd() { reportStatus(); }

void StatusMgr::stepSuspended() {
    if (statusRec() == nullptr || status_rec->state() == Status::STATE_SUSPENDED) return;
    // Kept in the Status itself and not in previous_state, which belongs to preemption. A repeated
    // suspend order returns before this line, so SUSPENDED never replaces the state to resume to.
    status_rec->previousState(status_rec->state());
    changeStepState(Status::STATE_SUSPENDED);
}

void StatusMgr::stepResumed() {
    if (statusRec() == nullptr || status_rec->state() != Status::STATE_SUSPENDED) return;
    status_rec->state(status_rec->previousState());
    status_rec->clearMessages();
    dprintfx(D_JOB, "%s Step status changed from %s to %s.\n", id(), Status::stateName(Status::STATE_SUSPENDED),
             status_rec->stateName());
}

// The starter's own usage and the state held back by a preemption go into the record first, so
// that the last report carries both.
void StatusMgr::stepComplete() {
    if (statusRec() == nullptr) return;
    status_rec->setStarterRusage();
    if (status_rec->state() == Status::STATE_PREEMPTED) status_rec->state(previous_state);
    // The file outlives a report that did not go, for a recovering starter.
    if (reportStatus() == Starter::RC_OK && status_file != nullptr) status_file->remove();
}

// ---- records ----

void StatusMgr::runEpilog(int v) {
    run_epilog = v;
    if (status_file != nullptr) status_file->save(StatusFile::RUN_EPILOG, &run_epilog);
}

void StatusMgr::runUeEpilog(int v) {
    run_ue_epilog = v;
    if (status_file != nullptr) status_file->save(StatusFile::RUN_UE_EPILOG, &run_ue_epilog);
}

void StatusMgr::rsetAllocated(string list) {
    // The flag guards the list: restore reads RSET_LIST only when FREE_RSET is not 0, so both have
    // to be saved.
    free_rsets = 1;
    rset_list = list;
    if (status_file == nullptr) return;
    status_file->save(StatusFile::FREE_RSET, &free_rsets);
    status_file->save(StatusFile::RSET_LIST, &rset_list);
}

int StatusMgr::saveScheddHost(string* host) {
    if (status_file == nullptr) return StatusFile::STATUS_FILE_ERROR;
    return status_file->save(StatusFile::SCHEDD_HOST, host);
}

// Answers 0 when all was read and 1 at the first failure or without a file; members read before
// the failure keep their new values. Each flag is read ahead of its list, because a zero flag
// means that the list is not looked for.
int StatusMgr::restore() {
    if (status_file == nullptr) return 1;
    if (status_file->restore(StatusFile::RUN_EPILOG, &run_epilog) != 0) return 1;
    if (status_file->restore(StatusFile::RUN_UE_EPILOG, &run_ue_epilog) != 0) return 1;
    if (status_file->restore(StatusFile::SWITCH_TABLE, &unload_switch_table) != 0) return 1;
    if (unload_switch_table != 0 && status_file->restore(StatusFile::WINDOW, &window_list) != 0) return 1;
    if (status_file->restore(StatusFile::FREE_RSET, &free_rsets) != 0) return 1;
    if (free_rsets != 0 && status_file->restore(StatusFile::RSET_LIST, &rset_list) != 0) return 1;
    return 0;
}
