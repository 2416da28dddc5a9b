// A migration that fails or is overtaken: the aborts and the end.
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"

namespace {

bool migrating(Step::state_code s) {
    return s == Step::STATE_MIGRATE_PENDING || s == Step::STATE_MIGRATE_RUNNING ||
           s == Step::STATE_MIGRATE_TERMINATING;
}

// An order given up after the migration was ended has nothing left to
// settle: the step may be running, or ended, by now.
bool settled(WmStep* step, const char* order, QvMachine* machine) {
    if (step->migrationInProgress() != 0 && migrating(step->state())) return false;
    dprintfx(D_ALWAYS, "%s The %s order to %s was given up after the migration had ended; the step is %s.\n",
             step->id().c_str(), order, machine != nullptr ? machine->getName().c_str() : "an unknown machine",
             step->stateName());
    return true;
}

}  // namespace

int WmStep::abortMigration() {
    int count = 0;
    MachineStatusSet& set = migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) {
        Status* status = set.attribute(c);
        if (status == nullptr) continue;
        switch (status->state()) {
        case Status::STATE_MIGRATE_PENDING:
        case Status::STATE_MIGRATE_RUNNING:
            sendMigrateAbort(m, QV_XactStartd);
            status->state(Status::STATE_MIGRATE_TERMINATING);
            count++;
            break;
        case Status::STATE_MIGRATE_TERMINATING: count++; break;
        default: break;
        }
    }
    if (_stsn_state == STSN_RUNNING) {
        QvMachine* master = dynamic_cast<QvMachine*>(Machine::find_machine(zorHostname().c_str()));
        if (master == nullptr) {
            // No abort can reach it, so no answer will come to wait for.
            dprintfx(D_ALWAYS, "%s Unable to send the migrate abort to host %s, machine object not found.\n",
                     id().c_str(), zorHostname().c_str());
            _stsn_state = STSN_NOT_RUNNING;
        } else {
            sendMigrateAbort(master, QV_XactMaster);
            _stsn_state = STSN_TERMINATING;
            count++;
        }
    } else if (_stsn_state == STSN_TERMINATING) {
        count++;
    }
    return count;
}

int WmStep::handleMigrateTerminate(ScheddStep* ss) {
    if (_stsn_state == STSN_RUNNING) return 1;
    bool aborting = _stsn_state == STSN_TERMINATING;
    MachineStatusSet& set = migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) {
        Status* status = set.attribute(c);
        if (status == nullptr) continue;
        Status::state_code s = status->state();
        if (s == Status::STATE_MIGRATE_PENDING || s == Status::STATE_MIGRATE_RUNNING) return 1;
        if (s == Status::STATE_MIGRATE_TERMINATING) aborting = true;
    }
    if (aborting) return 0;
    // Reported before the step ends, which may take it out of the store;
    // a step that ends on a later report comes here again, reported once.
    if (migrationInProgress() != 0) reportMigrationEnd();
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (complete_pending) daemon->handleCompletion(ss);
    else if (remove_pending) daemon->removeStep(ss, nullptr);
    else if (vacate_pending) daemon->vacateStep(ss, nullptr);
    else daemon->requeueStep(ss, STATE_RUNNING);
    return 0;
}

void WmStep::handleMigrateStartOrderFailure(ScheddStep* ss, QvMachine* machine, QV_RouteDaemon dest) {
    if (settled(this, "MigrateStart", machine)) return;
    if (dest == QV_XactStartd) {
        // Read in the migration set: a machine of the step shares its
        // status with the machine set, and a new machine has only this one.
        Status* status = migrationStatusOf(machine);
        if (status != nullptr && status->state() == Status::STATE_MIGRATE_PENDING) status->state(Status::STATE_IDLE);
    } else if (dest == QV_XactMaster) {
        _stsn_state = STSN_NOT_RUNNING;
    }
    // Without a machine object the order could only have gone to the ZOR
    // process host's master.
    string name = machine != nullptr ? machine->getName() : zorHostname();
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
                 dprintf_command(), "MigrateStart", name.c_str());
    _migrate_messages += text;
    _migrate_return_code = 1;
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (dest != QV_XactCM) {
        if (abortMigration() > 0) daemon->requeueStep(ss, STATE_MIGRATE_TERMINATING);
        else handleMigrateTerminate(ss);
    } else {
        // The central manager never heard of the migration.
        sendMigrateEnd(QV_XactAPI);
        removeMigrateData();
        if (state() == STATE_MIGRATE_PENDING || state() == STATE_MIGRATE_RUNNING)
            daemon->requeueStep(ss, STATE_RUNNING);
    }
    daemon->storeCompleteStepStatus(this, state());
}

void WmStep::handleMigrateAbortOrderFailure(ScheddStep* ss, QvMachine* machine, QV_RouteDaemon dest) {
    if (settled(this, "MigrateAbort", machine)) return;
    if (dest == QV_XactStartd) {
        Status* status = migrationStatusOf(machine);
        if (status != nullptr && status->state() == Status::STATE_MIGRATE_TERMINATING)
            status->state(Status::STATE_IDLE);
    } else if (dest == QV_XactMaster) {
        _stsn_state = STSN_NOT_RUNNING;
    }
    handleMigrateTerminate(ss);
    WmDaemon::theWmDaemon->storeCompleteStepStatus(this, state());
}
