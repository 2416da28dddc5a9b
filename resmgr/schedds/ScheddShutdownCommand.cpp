/*
 * Records a job-queue daemon's end on its machine under the queue lock and then the machine lock,
 * the order a reset uses too.
 */
#include "ScheddShutdownCommand.h"

#include <ctime>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "util/Dprintf.h"

void ScheddShutdownCommand::do_command() {
    const char* label = "virtual void ScheddShutdownCommand::do_command()";
    ResMgrMachine* sender = dynamic_cast<ResMgrMachine*>(machine);
    if (sender == nullptr) return;
    dprintfx(D_COMMAND | D_ALWAYS, "@@@ ScheddShutdown machine %s\n", sender->getName().c_str());
    ResMgrDaemon* daemon = ResMgrDaemon::theResMgr;
    daemon->lockQueues("ScheddShutdownCommand::do_command");
    sender->lockMachine(label);
    sender->timeStamp(ResMgrClock::now());
    sender->set_connected(0);
    // Tested under the machine lock, so no thread that takes the lock to write can change the flag
    // before schedd_down() runs.
    if (sender->resdFlags() & RESD_SCHEDD_UP) sender->schedd_down();
    daemon->unlockQueues("ScheddShutdownCommand::do_command");
    sender->unlockMachine(label);
}
