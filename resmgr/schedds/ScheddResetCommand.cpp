/*
 * Answers a reset with the first job key of the sender's range and only then records the sender as
 * connected and running. The fence, the key range and the sending of the answer are settled in
 * that order, and a failure at one of them returns before the machine's state is changed. The
 * versions of the start daemons are queued last.
 */
#include "ScheddResetCommand.h"

#include <cerrno>

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

void ScheddResetCommand::do_command() {
    const char* label = "virtual void ScheddResetCommand::do_command()";
    ResMgrMachine* sender = dynamic_cast<ResMgrMachine*>(machine);
    if (sender == nullptr) return;
    const string& name = sender->getName();
    dprintfx(D_FULLDEBUG, "Got ScheddReset command from %s\n", name.c_str());
    dprintfx(D_COMMAND, "@@@ ScheddReset machine %s\n", name.c_str());
    sender->shareLockMachine(label);
    int fenced = sender->get_schedd_fenced();
    sender->unlockMachine(label);
    if (fenced) {
        dprintfx(D_ALWAYS, "ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n",
                 name.c_str());
        return;
    }
    // Read before the stream is turned to encoding the answer; schedd_reset() gets it further
    // down.
    int code = routeCode(stream->routeFlag());

    ResMgrDaemon* daemon = ResMgrDaemon::theResMgr;
    daemon->_job_key_set_manager.lock(label, "job_keys");
    JobKeySet* set = daemon->_job_key_set_manager.getJobKeySet(name);
    // The start is copied under the lock; after the unlock the set is only compared with null, not
    // read.
    int start = set != nullptr ? set->jobKeyRangeStart() : 0;
    daemon->_job_key_set_manager.unlock(label, "job_keys");
    if (set == nullptr) {
        dprintfx(D_ALWAYS, "Request for job key range for %s failed.\n", name.c_str());
        return;
    }

    stream->encode();
    status = stream->route(start);
    if (status) {
        status = stream->endofrecord(TRUE);
        dprintfx(D_STREAM, "%s, fd = %d.\n", label, stream->get_fd());
    }
    if (!status) {
        dprintfx(D_ALWAYS, "Could not send job key range to job manager daemon on %s, errno=%d.\n",
                 name.c_str(), errno);
        return;
    }

    // Queue lock first, then machine lock, the order ScheddShutdownCommand uses too; opposite
    // orders could deadlock the two.
    daemon->lockQueues("ScheddResetCommand::do_command");
    sender->lockMachine(label);
    sender->schedd_state = 0;  // scheddRunning
    sender->set_connected(1);
    sender->schedd_reset(code);
    daemon->unlockQueues("ScheddResetCommand::do_command");
    sender->unlockMachine(label);
    // Outside the locks: the daemon learns every start daemon's version.
    Vector<ResMgrMachine*> only(0, 5);
    only.insert(sender);
    daemon->forwardStartdUpdateInfoToSchedd(only, 0);
}
