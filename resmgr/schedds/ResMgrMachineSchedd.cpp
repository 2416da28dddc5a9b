// A machine's job-queue daemon as the resource manager follows it: its
// resets, its reports and its downs.
#include <ctime>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "config/DownRecord.h"
#include "ResMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/JobMgrDownRmEvent.h"
#include "job/JobMgrUpRmEvent.h"
#include "util/Dprintf.h"

namespace {

// The schedd_state of a daemon that runs; scheddInfo() takes any other value as not running.
enum { SCHEDD_RUNNING = 0 };

}  // namespace

void ResMgrMachine::schedd_reset(int) {
    // Tested before the flag is set, so the line is logged only when the daemon was not up
    // already.
    if ((resdFlags() & RESD_SCHEDD_UP) == 0)
        dprintfx(D_ALWAYS, "Schedd on machine %s is up\n", getName().c_str());
    setResdFlags(RESD_SCHEDD_UP);
    schedd_state = SCHEDD_RUNNING;
    timeStamp(ResMgrClock::now());
    // A restarted daemon has lost the registrations: they go again on every
    // reset, also while an earlier exchange may still be under way.
    if (resdFlags() & RESD_SEND_ALL_ACTIVE)
        dprintfx(D_ALWAYS, "New Send All Command queued for machine %s while one is already active.\n",
                 getName().c_str());
    setResdFlags(RESD_SEND_ALL_ACTIVE);
    JobMgrUpRmEvent* up = JobMgrUpRmEvent::createNew();
    up->machineName(getName());
    ResMgrDaemon::theResMgr->sendRegistrationsTo(this, up);
}

void ResMgrMachine::schedd_down() {
    // A daemon already down ends here, so a repeated shutdown sends no second event and writes no
    // second record.
    if ((resdFlags() & RESD_SCHEDD_UP) == 0) return;
    dprintfx(D_ALWAYS, "Schedd on machine %s is down\n", getName().c_str());
    clearResdFlags(RESD_SCHEDD_UP | RESD_SCHEDD_CONNECTED);
    schedd_state = SCHEDD_STATE_DOWN;
    timeStamp(ResMgrClock::now());
    JobMgrDownRmEvent* down = JobMgrDownRmEvent::createNew();
    down->machineName(getName());
    ResMgrDaemon::theResMgr->announceToSchedulers(down,
                                                  "Send QVR_JOB_MGR_DOWN_EVENT to all registered processes.\n");
    writeDownRecord(SCHEDD_DOWN_RECORD, getName(), "Quivr_resource_mgr");
}

// Returns 0 when the record cannot be read, else the result of route(), also for a report that is
// dropped. Each way out lets the machine's lock go.
int ResMgrMachine::scheddInfo(QvStream& stream) {
    const char* label = "ScheddInfoCommand::do_command";
    dprintfx(D_FULLDEBUG, "SCHEDD update for \"%s\"\n", getName().c_str());
    lockMachine(label);
    stream.decode();
    int read;
    // The record of a fenced daemon is still read off the stream, but into a scratch machine, so
    // this one keeps its values.
    if (get_schedd_fenced()) {
        QvMachine scratch;
        read = scratch.route(stream);
    } else {
        read = route(stream);
    }
    if (!read) {
        dprintfx(D_ALWAYS, "Cannot receive machine from schedd\n");
        unlockMachine(label);
        return 0;
    }
    // Asked again because route() may just have set the fence. Such a report stays in the machine,
    // but neither the time stamp nor the up flag follows it.
    if (get_schedd_fenced()) {
        dprintfx(D_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n",
                 getName().c_str());
        unlockMachine(label);
        return read;
    }
    timeStamp(ResMgrClock::now());
    set_connected(1);
    bool up = (resdFlags() & RESD_SCHEDD_UP) != 0;
    // True when the reported state and the flag disagree: state 2 with the flag set gives false !=
    // true and leads to schedd_down(), while state 0 with it set agrees and needs no second lock.
    if ((schedd_state == SCHEDD_RUNNING) != up) {
        // Queues comes before the machine's lock: let go, take both, look again.
        unlockMachine(label);
        ResMgrDaemon::theResMgr->lockQueues(label);
        lockMachine(label);
        // Another thread may have applied a reset or a down while the machine was unlocked; if
        // state and flag agree by now, neither branch runs.
        up = (resdFlags() & RESD_SCHEDD_UP) != 0;
        if (schedd_state != SCHEDD_RUNNING && up)
            schedd_down();
        else if (schedd_state == SCHEDD_RUNNING && !up)
            schedd_reset(ScheddResetCmd);
        ResMgrDaemon::theResMgr->unlockQueues(label);
    }
    unlockMachine(label);
    return read;
}
