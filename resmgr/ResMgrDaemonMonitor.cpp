// The machine monitor: daemons are marked down by their silence.
#include <vector>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvConfig.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

// Regions are configured when the configuration names one.
bool regionsConfigured() {
    // The default stanza is not a region: a list holding only that name gives false, and one
    // further name gives true.
    for (const string& name : QvConfig::stanza_names(QV_RegionType))
        if (strcmpx(name.c_str(), QV_DEFAULT_STANZA) != 0) return true;
    return false;
}

bool staleCandidate(ResMgrMachine& m, long now, int interval, bool regions) {
    // Silence must exceed the interval: with 60 seconds, a machine last heard 60 seconds ago is
    // kept and one at 61 is a candidate.
    if (now - m.timeStamp() <= interval) return false;
    unsigned flags = m.resdFlags();
    // With regions configured, an available start daemon is no reason to pick a machine here; only
    // a connected job-queue daemon is.
    return (flags & RESD_SCHEDD_CONNECTED) || (!regions && (flags & RESD_STARTD_AVAILABLE));
}

}  // namespace

void ResMgrDaemon::monitor_machines(int interval) {
    const char* label = "monitor_machines";
    long now = ResMgrClock::now();
    dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", interval);
    bool regions = regionsConfigured();
    // Classified under shared locks; acted on after testing again.
    std::vector<ResMgrMachine*> stale = pickMachines(
        [&](ResMgrMachine& machine) {
            if (!machine.isCurrent()) return false;
            dprintfx(D_FULLDEBUG, "DEBUG resd_machine %s current time - time_stamp %d, update %d \n",
                     machine.getName().c_str(), (int)(now - machine.timeStamp()), interval);
            return staleCandidate(machine, now, interval, regions);
        },
        false, label);
    if (!stale.empty()) {
        // The queue lock is taken before any machine lock and held across the whole loop; keep
        // that order when adding work here.
        lockQueues(label);
        for (ResMgrMachine* machine : stale) {
            machine->lockMachine(label);
            // Flags and time stamp are read again under the machine's lock, because the machine
            // may have reported since it was picked. The two tests are independent, so one silent
            // machine can have both daemons marked down.
            if ((machine->resdFlags() & RESD_SCHEDD_CONNECTED) && now - machine->timeStamp() > interval)
                machine->schedd_down();
            if (!regions && (machine->resdFlags() & RESD_STARTD_AVAILABLE) && now - machine->timeStamp() > interval)
                machine->startd_down();
            machine->unlockMachine(label);
        }
        unlockQueues(label);
        // Gives back the references that kept the picked machines alive, after the locks are
        // released; the pointers must not be used afterwards.
        for (ResMgrMachine* machine : stale) machine->rel_ref(label);
    }
    dprintfx(D_FULLDEBUG, "Leaving Monitor Machines\n");
}
