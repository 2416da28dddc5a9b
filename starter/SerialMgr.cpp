/*
 * Handles what differs for a step with one master task: its start mail, its pid record, its
 * signals and its checkpoint variables. The pid goes into the first instance of master_task, while
 * signals go to the MASTER_TASK entry of process_list. Missing objects are tolerated: a null task,
 * machine or step gives empty mail values, no pid update or a checkpoint state of "no".
 */
#include "SerialMgr.h"

#include <signal.h>
#include <unistd.h>

#include "Starter.h"
#include "StarterProcess.h"
#include "environment/Environment.h"
#include "fwork/Machine.h"
#include "config/QvMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "util/Dprintf.h"
#include "util/Mailer.h"

void SerialMgr::sendStartupMail() {
    Mailer* mail = startupMail();
    mail->send();
    delete mail;
}

Mailer* SerialMgr::startupMail() {
    Mailer* mail = startupMailHeader();
    Machine* local = NetProcess::localMachine();
    // A null `local` makes this cast null too, so the mail keeps all five lines and only their
    // values are empty.
    QvMachine* machine = dynamic_cast<QvMachine*>(local);
    TaskVars* task_vars = master_task != nullptr ? master_task->taskVars() : nullptr;
    const DebugFlags text = D_CATALOG | D_NOHEADER;
    struct Line {
        int number;
        const char* label;
        string value;
    } lines[] = {
        {5, "Executable:", task_vars != nullptr ? task_vars->executable() : string()},
        {6, "Job Step Type:", "NonParallel"},
        {7, "Machine Name:", local != nullptr ? local->getName() : string()},
        {8, "Architecture:", machine != nullptr ? machine->get_architecture() : string()},
        {9, "Operating System:", machine != nullptr ? machine->get_opsys() : string()},
    };
    for (const Line& l : lines) {
        string label;
        dprintfToBuf(label, text, 21, l.number, "%s", l.label);
        // Labels are right-aligned in 18 columns: "Executable:" has 11 characters and gets 7
        // spaces in front.
        mail->append_line("%18s %s\n", label.c_str(), l.value.c_str());
    }
    return mail;
}

void SerialMgr::initMasterTask() {
    int pid = getpid();
    // Records the calling process itself, before the base class starts its own initialisation.
    updateTaskPids(&pid, 1);
    JobMgr::initMasterTask();
}

void SerialMgr::updateTaskPids(int* pids, int) {
    TaskInstance* instance = master_task != nullptr ? master_task->getFirstTaskInstance() : nullptr;
    if (instance == nullptr || pids == nullptr) return;
    Vector<int> ids, crids;
    // Just the first pid is used and the count is ignored, so a non-null array must hold at least
    // one entry.
    ids.insert(pids[0]);
    crids.insert(-1);
    instance->setPid(ids, crids);
    instance->attachRSet();
}

void SerialMgr::terminateTasks(int signal) {
    if (the_job != nullptr && the_job->step_type == Job::INTERACTIVE) {
        JobMgr::terminateTasks(signal);
        return;
    }
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c)) {
        if (p->type() != StarterProcess::MASTER_TASK) continue;
        dprintfx(D_ALWAYS, "%s Sending signal %d to the serial process (%d).\n", Starter::step_id.c_str(), signal,
                 p->startedPid());
        // A stopped process group would leave a signal such as SIGTERM pending, so it is continued
        // first. The return below ends the walk at the first master task; without one nothing is
        // sent.
        p->signalProcessGroup(SIGCONT);
        p->signalProcessGroup(signal);
        return;
    }
}

void SerialMgr::setCkptVars() {
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    // A step without variables is treated like one that forbids checkpoints, and the checkpoint
    // file is then not set.
    if (vars == nullptr || vars->checkpoint() == StepVars::CHECKPOINT_NO) {
        environment->setCkptState("no");
        return;
    }
    environment->setCkptFile(the_step);
    environment->setCkptState("yes");
}
