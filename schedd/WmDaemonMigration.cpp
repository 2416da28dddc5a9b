// Machine reports for a migrating step.
#include "NotImplemented.h"
#include "ScheddStep.h"
#include "WmDaemon.h"

// Stubs, to be built.
void WmDaemon::handleMigrateRunning(ScheddStep*, Status::state_code, int) {
    notImplemented("WmDaemon::handleMigrateRunning");
}
void WmDaemon::handleMigratePaused(ScheddStep*, Status::state_code, int) {
    notImplemented("WmDaemon::handleMigratePaused");
}
void WmDaemon::handleMigrateTerminating(ScheddStep*, Status::state_code, int) {
    notImplemented("WmDaemon::handleMigrateTerminating");
}
