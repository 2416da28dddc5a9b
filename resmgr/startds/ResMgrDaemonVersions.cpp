// Start daemon versions to the job-queue daemons: in full to one that asks
// or resets, the newly available ones to all on each forward.
#include "ForwardStartdInfoOutboundTransaction.h"
#include "ActiveSchedds.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendStartdInfoOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

// Adds to both lists together, so that names[i] and versions[i] describe the same machine. Both
// callers hold the machine's lock shared around the call.
void appendVersion(ResMgrMachine& m, Vector<string>& names, Vector<int>& versions) {
    names.insert(m.getName());
    versions.insert(m.getLastKnownVersion());
    dprintfx(D_MACHINE, "machine %s protocol version is %d.\n", m.getName().c_str(), m.getLastKnownVersion());
}

// Fills an empty list with the active job-queue daemons, in the caller's own vector, and leaves a
// list that already has entries as it is. False means there is nobody to tell.
bool haveSchedds(Vector<ResMgrMachine*>& schedds) {
    if (schedds.size() == 0) get_active_schedds(schedds, 1);
    if (schedds.size() > 0) return true;
    dprintfx(D_FULLDEBUG, "Not need forwarding any startd version to schedd daemons (empty schedd list).\n");
    return false;
}

}  // namespace

// Holds the forward back until reports pause. A report sets _need_update and clears _can_update; a
// tick that finds _can_update clear only sets it, and a later tick with both set forwards. With
// reports before ticks 1 and 2 and none after, those ticks only set the flag and tick 3 sends. A
// shutdown sets _need_update alone, so it can go out at the next tick.
void ResMgrDaemon::forwardTick() {
    if (_need_update && _can_update) {
        // Cleared before the forward, so a report applied while it runs sets the flag again and is
        // not lost.
        _need_update = false;
        dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 0);
        forwardStartdUpdateInfo();
    } else if (!_can_update) {
        _can_update = true;
        dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 1);
    }
}

void ResMgrDaemon::forwardStartdUpdateInfo() {
    dprintfx(D_FULLDEBUG, "Enter %s\n", __PRETTY_FUNCTION__);
    dprintfx(D_FULLDEBUG, "%s: Forwarding startd version to schedd daemons.\n", __PRETTY_FUNCTION__);
    Vector<ResMgrMachine*> schedds(0, 5);
    forwardStartdUpdateInfoToSchedd(schedds, 1);
    dprintfx(D_FULLDEBUG, "%s: Forwarding startd update info to central manager daemon.\n", __PRETTY_FUNCTION__);
    queueCollector(new SendStartdInfoOutboundTransaction);
    dprintfx(D_FULLDEBUG, "Leave %s\n", __PRETTY_FUNCTION__);
}

// Collects names and versions first and then queues one transaction for each job-queue daemon.
// Flag 0 takes every start daemon marked available; another value takes those gathered in
// forward_version_startd_list and empties it. An empty schedds means all active ones. If either
// side turns out empty, names stays empty and nothing is queued.
void ResMgrDaemon::forwardStartdUpdateInfoToSchedd(Vector<ResMgrMachine*>& schedds, int startd_flag) {
    const char* label = "forwardStartdUpdateInfoToSchedd";
    dprintfx(D_FULLDEBUG, "%s: Enter\n", __PRETTY_FUNCTION__);
    dprintfx(D_FULLDEBUG, "schedd size: %d, startd_flag: %d\n", schedds.size(), startd_flag);
    Vector<string> names(0, 5);
    Vector<int> versions(0, 5);
    if (startd_flag == 0) {
        if (haveSchedds(schedds)) {
            // The filter accepts every machine, because the available flag is read below under
            // each machine's own lock. The loop also gives back one reference for each machine.
            std::vector<ResMgrMachine*> all = pickMachines([](ResMgrMachine&) { return true; }, false, label);
            for (ResMgrMachine* m : all) {
                m->shareLockMachine(label);
                if (m->resdFlags() & RESD_STARTD_AVAILABLE) appendVersion(*m, names, versions);
                else dprintfx(D_FULLDEBUG, "startd daemon on machine %s is not started.\n", m->getName().c_str());
                m->unlockMachine(label);
                m->rel_ref(label);
            }
            if (names.size() == 0)
                dprintfx(D_FULLDEBUG, "Not need forwarding any startd version to schedd daemons (empty startd list).\n");
        }
    } else {
        Vector<ResMgrMachine*> fresh(0, 5);
        // Copying and clearing under one write lock keeps a machine added in between from being
        // dropped unseen. The lock is released before any machine lock is taken.
        SEM_WRITE_LOCK(forward_version_startd_list_lock, "forward_version_startd_list_lock");
        dprintfx(D_FULLDEBUG, "forward_version_startd_list size: %d\n", forward_version_startd_list.size());
        for (int i = 0; i < forward_version_startd_list.size(); i++) fresh.insert(forward_version_startd_list[i]);
        forward_version_startd_list.clear();
        SEM_UNLOCK(forward_version_startd_list_lock, "forward_version_startd_list_lock");
        if (fresh.size() == 0) {
            dprintfx(D_FULLDEBUG, "Not need forwarding any startd version to schedd daemons (empty startd list).\n");
        } else if (haveSchedds(schedds)) {
            for (int i = 0; i < fresh.size(); i++) {
                fresh[i]->shareLockMachine(label);
                appendVersion(*fresh[i], names, versions);
                fresh[i]->unlockMachine(label);
            }
        }
    }
    dprintfx(D_FULLDEBUG, "schedd size: %d, mach_list size: %d\n", schedds.size(), names.size());
    if (names.size() > 0) {
        for (int i = 0; i < schedds.size(); i++) {
            dprintfx(D_FULLDEBUG, "Forwarding startd update info to schedd on machine %s.\n",
                     schedds[i]->getName().c_str());
            // A new transaction for each daemon, since each is queued and retried on its own.
            schedds[i]->queueSchedd(new ForwardStartdInfoOutboundTransaction(names, versions));
        }
    }
    dprintfx(D_FULLDEBUG, "%s: Leave\n", __PRETTY_FUNCTION__);
}
