// A migration that fails or is overtaken: the aborts and the end.
#include "ScheddStep.h"
#include "WmStep.h"

// Stubs, to be built.
int WmStep::abortMigration() { return 0; }
int WmStep::handleMigrateTerminate(ScheddStep*) { return 0; }
void WmStep::handleMigrateStartOrderFailure(ScheddStep*, QvMachine*, QV_RouteDaemon) {}
void WmStep::handleMigrateAbortOrderFailure(ScheddStep*, QvMachine*, QV_RouteDaemon) {}
