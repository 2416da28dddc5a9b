// The control orders the master passes on to its daemons and the managers.
// Not built yet: each says so and does nothing.
#include "Master.h"
#include "util/NotImplemented.h"

void Master::sendDrainCommand(int) { notImplemented("Master::sendDrainCommand"); }
void Master::sendDrainClassCommand(int, CtlParms*) { notImplemented("Master::sendDrainClassCommand"); }
void Master::sendFlushCommand() { notImplemented("Master::sendFlushCommand"); }
void Master::sendSuspendCommand() { notImplemented("Master::sendSuspendCommand"); }
void Master::sendResumeCommand(int) { notImplemented("Master::sendResumeCommand"); }
void Master::sendResumeClassCommand(int, CtlParms*) { notImplemented("Master::sendResumeClassCommand"); }
void Master::sendAcctEventCommand(CtlParms*) { notImplemented("Master::sendAcctEventCommand"); }
void Master::sendDumplogsCommand() { notImplemented("Master::sendDumplogsCommand"); }
void Master::sendDumplocksCommand() { notImplemented("Master::sendDumplocksCommand"); }
