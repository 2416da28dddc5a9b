// Machine reports for a migrating step: a machine that ends while the step
// migrates marks how the step is to end, and the migration is aborted or
// ended first. The step lock is held.
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "util/Dprintf.h"

namespace {

bool fromHost(WmStep* step, QvMachine* m) {
    if (m == nullptr) return false;
    for (int k = 0; k < step->_migrate_from_hosts.size(); k++)
        if (step->_migrate_from_hosts[k] == m->getName()) return true;
    return false;
}

// Machine i's end while the step migrates or terminates its migration:
// the machine's state and the pending flag the step is to end by. False
// for a report that is no end.
bool markMachineEnd(WmDaemon& daemon, ScheddStep* ss, Status::state_code s, int i) {
    WmStep* step = ss->step;
    bool inter = ss->interactive();
    switch (s) {
    case Status::STATE_COMPLETED:
        ss->requeueStep(i, Status::STATE_COMPLETED);
        step->complete_pending = true;
        return true;
    case Status::STATE_REMOVED:
        if (inter) daemon.setStepMessages(ss, i);
        ss->requeueStep(i, Status::STATE_REMOVED);
        step->remove_pending = true;
        return true;
    case Status::STATE_MACHINE_DOWN:
        if (inter) {
            daemon.setStepMessages(ss, i);
            step->remove_pending = true;
        } else {
            daemon.vacateStep(ss, nullptr);
            step->vacate_pending = true;
        }
        return true;
    case Status::STATE_VACATED:
        if (inter) {
            daemon.setStepMessages(ss, i);
            ss->requeueStep(i, Status::STATE_REMOVED);
            step->remove_pending = true;
        } else {
            ss->requeueStep(i, Status::STATE_IDLE);
            step->vacate_pending = true;
        }
        return true;
    case Status::STATE_CANCELED:
        step->messages(string("Quiverstack"));
        ss->requeueStep(i, Status::STATE_REMOVED);
        step->remove_pending = true;
        return true;
    default:
        return false;
    }
}

// The step ended before its migration could be carried out: the machines
// still migrating are aborted, or, with none, the migration ends with the
// step.
void earlyEnd(WmDaemon& daemon, ScheddStep* ss) {
    WmStep* step = ss->step;
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 6, 35,
                 "%1$s: 2512-767 Job step %2$s terminated before the migration request could be processed.\n",
                 dprintf_command(), step->id().c_str());
    step->_migrate_messages += text;
    if (step->abortMigration() > 0) {
        daemon.requeueStep(ss, Step::STATE_MIGRATE_TERMINATING);
    } else {
        step->_migrate_return_code = 1;
        step->handleMigrateTerminate(ss);
    }
}

// The reports that end a paused step (a rejection is not one there).
bool pausedStepEnd(Status::state_code s) {
    return s == Status::STATE_COMPLETED || s == Status::STATE_REMOVED || s == Status::STATE_MACHINE_DOWN ||
           s == Status::STATE_VACATED || s == Status::STATE_CANCELED;
}

}  // namespace

void WmDaemon::handleMigrateRunning(ScheddStep* ss, Status::state_code s, int i) {
    WmStep* step = ss->step;
    if (s == Status::STATE_COMPLETED && fromHost(step, ss->machineAt(i)) &&
        step->state() == Step::STATE_MIGRATE_RUNNING) {
        // The product has left the from host: the move is done there.
        ss->requeueStep(i, Status::STATE_COMPLETED);
        step->handleStsnMigrateComplete(ss);
    } else if (markMachineEnd(*this, ss, s, i)) {
        earlyEnd(*this, ss);
    }
    storeCompleteStepStatus(step, step->state());
}

void WmDaemon::handleMigratePaused(ScheddStep* ss, Status::state_code s, int i) {
    WmStep* step = ss->step;
    if (s == Status::STATE_RUNNING) {
        ss->requeueStep(i, Status::STATE_RUNNING);
        step->handleMigrateResume(ss);
    } else if (pausedStepEnd(s)) {
        // The step is on its new machines: it resumes there and ends as the
        // report says. The requester hears the end of its migration once,
        // before the step's end may take it out of the store.
        if (step->migrationInProgress() != 0) {
            step->sendMigrateResume();
            step->reportMigrationEnd();
        }
        if (s == Status::STATE_CANCELED) step->messages(string("Quiverstack"));
        handleMachineEnd(ss, s, i);
    }
    storeCompleteStepStatus(step, step->state());
}

void WmDaemon::handleMigrateTerminating(ScheddStep* ss, Status::state_code s, int i) {
    WmStep* step = ss->step;
    markMachineEnd(*this, ss, s, i);
    step->handleMigrateTerminate(ss);
    storeCompleteStepStatus(step, step->state());
}
