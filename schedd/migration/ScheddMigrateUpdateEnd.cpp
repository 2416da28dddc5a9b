// A migrate update that ends the migration.
#include "ScheddMigrateUpdateData.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "util/Dprintf.h"

int ScheddMigrateUpdateData::processMigrateEnd(Step* s) {
    static const char* const fn = "virtual int ScheddMigrateUpdateData::processMigrateEnd(Step*)";
    WmStep* step = static_cast<WmStep*>(s);
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    Step::state_code state = step->state();
    bool vacate = return_code == MIGRATE_FAILED_VACATE_JOB;
    // The vacate flag only where it is acted on: one left on a step that
    // is not migrating would vacate it at its completion instead.
    if (state < Step::STATE_MIGRATE_PENDING) {
        if (state == Step::STATE_RUNNING && sendingProcess() == UPDATE_FROM_MASTER && vacate) {
            step->vacate_pending = true;
            daemon->vacateStep(schedd_step, nullptr);
        }
        return 0;
    }
    // A paused step finishes its migration through its machines' reports.
    if (state == Step::STATE_MIGRATE_PAUSED) return 0;
    if (vacate) step->vacate_pending = true;

    const char* from = sending_machine != nullptr ? sending_machine->getName().c_str() : "";
    bool failure = true;
    switch (sendingProcess()) {
    case UPDATE_FROM_MASTER: step->_stsn_state = Step::STSN_NOT_RUNNING; break;
    case UPDATE_FROM_STARTD: {
        Status* status = step->migrationStatusOf(dynamic_cast<QvMachine*>(sending_machine));
        if (status == nullptr) {
            dprintfx(D_ALWAYS, "%s: received migration end for %s from %s but machine is not the migration machine list\n",
                     fn, step->id().c_str(), from);
            return 0;
        }
        Status::state_code was = status->state();
        if (was == Status::STATE_MIGRATE_PENDING || was == Status::STATE_MIGRATE_RUNNING ||
            was == Status::STATE_MIGRATE_TERMINATING) {
            status->state(Status::STATE_IDLE);
            dprintfx(D_ALWAYS, "%s: migration end for %s from %s: the machine state %s becomes %s.\n", fn,
                     step->id().c_str(), from, Status::stateName(was), Status::stateName(Status::STATE_IDLE));
        }
        failure = !(state == Step::STATE_MIGRATE_RUNNING && return_code == MIGRATE_OK);
        break;
    }
    default: break;
    }
    // Recorded before the end is tried: an end with nothing left in flight
    // reports at once, and must report the failure.
    if (failure) {
        step->_migrate_messages += message;
        step->_migrate_return_code = return_code != MIGRATE_OK ? return_code : (int)MIGRATE_FAILED;
    }
    if (step->handleMigrateTerminate(schedd_step) == 1 && failure) {
        step->abortMigration();
        daemon->requeueStep(schedd_step, Step::STATE_MIGRATE_TERMINATING);
    }
    daemon->storeCompleteStepStatus(step, step->state());
    return 0;
}
