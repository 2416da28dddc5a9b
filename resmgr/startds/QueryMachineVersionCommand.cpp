/*
 * Answers a version query by queueing a separate transaction to the asking daemon, not by writing
 * on the query's own stream; the list with the asker as its one entry keeps the other job-queue
 * daemons out of it.
 */
#include "QueryMachineVersionCommand.h"

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void QueryMachineVersionCommand::set_thread_control() { Thread::loseControl(); }

void QueryMachineVersionCommand::do_command() {
    const string& asker = machine->getName();
    dprintfx(D_FULLDEBUG, "Got QueryMachineVersion command from %s\n", asker.c_str());
    // The request carries nothing to decode, but its record must be consumed; if that fails, no
    // versions are queued.
    if (!(status = stream->skiprecord())) {
        dprintfx(D_ALWAYS, "%s: Error route endofrecord from schedd daemon on %s.\n", __PRETTY_FUNCTION__,
                 asker.c_str());
        return;
    }
    dprintfx(D_FULLDEBUG, "calling forwardStartdUpdateInfoToSchedd to %s\n", asker.c_str());
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    if (record == nullptr) return;
    Vector<ResMgrMachine*> schedds(0, 5);
    schedds.insert(record);
    ResMgrDaemon::theResMgr->forwardStartdUpdateInfoToSchedd(schedds, 0);
}
