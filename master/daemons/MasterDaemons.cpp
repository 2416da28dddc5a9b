// Which daemon slots belong on this machine, and the slot table brought in
// line with that, stopped as a group, and its restart counts lowered.
#include <signal.h>

#include "DaemonProcess.h"
#include "Master.h"
#include "MasterUserProcess.h"
#include "config/Configuration.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"

namespace {
const char* yesNo(int flag) { return flag ? "true" : "false"; }

// The first name of a list, "" when it is empty.
string firstOf(const std::vector<string>& names) { return names.empty() ? string() : names[0]; }
}  // namespace

// Sets a 1 for each slot that belongs on this machine and touches no record. The vector must
// already have MAX_DAEMON_COUNT elements. Without a configuration all of them are 0.
void Master::runnableDaemons(SimpleVector<int>& runnable) {
    const char* label = "void Master::runnableDaemons(SimpleVector<int>&)";
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) runnable[i] = 0;
    // The shared pointer keeps this configuration alive to the end of the function, so all slots
    // are decided from the same one even if a reread replaces it meanwhile.
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return;
    string host = myHostName();

    // Only the first name counts: with "hostB hostA" the daemon belongs on hostB, and hostA gets
    // 0.
    string cm = firstOf(config->list("CENTRAL_MANAGER_LIST"));
    if (!cm.empty() && Machine::nameCompare(cm, host) == 0) {
        runnable[CM] = 1;
        dprintfx(D_FULLDEBUG, "%s - CM_runs_here = true\n", label);
    }
    if (Machine::nameCompare(firstOf(config->list("RESOURCE_MGR_LIST")), host) == 0) {
        runnable[RESD] = 1;
        dprintfx(D_FULLDEBUG, "%s - RESD_runs_here = true\n", label);
    }
    // A machine without a stanza of its own goes by the default one. If there is neither, the
    // start and job-queue daemons keep the 0 from above.
    const Stanza* machine = config->stanza(host.c_str(), StanzaMachine);
    if (machine == nullptr) machine = config->stanzas().defaultStanza(StanzaMachine);
    if (machine != nullptr) {
        runnable[STARTD] = machine->settings().boolean("STARTD_RUNS_HERE") ? 1 : 0;
        runnable[SCHEDD] = machine->settings().boolean("SCHEDD_RUNS_HERE") ? 1 : 0;
    }
    dprintfx(D_FULLDEBUG, "%s - Startd_runs_here = %s\n", label, yesNo(runnable[STARTD]));
    dprintfx(D_FULLDEBUG, "%s - Schedd_runs_here = %s\n", label, yesNo(runnable[SCHEDD]));
    runnable[KBDD] = config->boolean("KBDD_ENABLED") ? 1 : 0;
    dprintfx(D_FULLDEBUG, "%s - Kbdd_runs_here = %s\n", label, yesNo(runnable[KBDD]));

    // The region's first manager, when it is a known machine and this one.
    string region = machine ? machine->settings().text("REGION") : string();
    const Stanza* stanza = region.empty() ? nullptr : config->stanza(region.c_str(), StanzaRegion);
    if (stanza != nullptr) {
        string manager = firstOf(stanza->settings().list("REGION_MGR_LIST"));
        if (!manager.empty() && config->stanza(manager.c_str(), StanzaMachine) != nullptr &&
            Machine::nameCompare(manager, host) == 0)
            runnable[REGMGR] = 1;
    }
    dprintfx(D_FULLDEBUG, "%s - RegMgr_runs_here = %s\n", label, yesNo(runnable[REGMGR]));
}

// A trial run: the records are made for validation only, never enter the slot table and start
// nothing. The loop goes on after a failure, so each bad daemon is logged, and the first failing
// value is returned.
int Master::validateRunnableDaemons(SimpleVector<int>& runnable) {
    runnableDaemons(runnable);
    int result = 1;
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) {
        if (!runnable[i]) continue;
        DaemonProcess* record = DaemonProcess::allocateDaemonProcess(i);
        int rc = record->validate();
        record->get_ref("int Master::validateRunnableDaemons(SimpleVector<int>&)");
        record->rel_ref("int Master::validateRunnableDaemons(SimpleVector<int>&)");
        if (rc < 1 && result == 1) result = rc;
    }
    return result;
}

// Handles the four combinations of record and flag: reread, stop, start, or nothing. The caller
// must pass the stopped list to waitAndRelease, and do so after the lock is free, as that waits
// for children.
int Master::startStopReconfig(SimpleVector<int>& runnable, UiList<DaemonProcess>& stopped) {
    const char* label = "int Master::startStopReconfig(SimpleVector<int>&, UiList<DaemonProcess>&)";
    int result = 1;
    daemon_list_lock.pr();
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) {
        DaemonProcess* record = daemon_processes[i];
        int rc = 1;
        if (record != nullptr && runnable[i]) {
            rc = record->validate();
            // A record that fails stays in its slot with its child running; the result makes
            // moveDaemons shut the master down.
            if (rc == 1) record->reconfigDaemon();
        } else if (record != nullptr) {
            record->terminateDaemon();
            // The slot's reference moves to the list with the record, so none is released here;
            // waitAndRelease does that.
            stopped.insert_last(record);
            daemon_processes[i] = nullptr;
        } else if (runnable[i]) {
            record = DaemonProcess::allocateDaemonProcess(i);
            // This becomes the slot's reference. If validation fails, the rel_ref below gives it
            // back and the slot stays empty.
            record->get_ref(label);
            rc = record->validate();
            if (rc == 1) {
                daemon_processes[i] = record;
                record->startDaemonThread();
            } else {
                record->rel_ref(label);
            }
        }
        // Keeps the first failure and still goes through the remaining slots: 1, -1, 1 gives -1.
        if (rc < 1 && result == 1) result = rc;
    }
    daemon_list_lock.v();
    return result;
}

// Blocks until each child has ended, so its callers release daemon_list_lock first. Otherwise the
// restart timer, which needs that lock, would be held up for as long.
void Master::waitAndRelease(UiList<DaemonProcess>& stopped) {
    while (DaemonProcess* record = stopped.delete_first()) {
        record->waitForEnd();
        record->rel_ref("void Master::waitAndRelease(UiList<DaemonProcess>&)");
    }
}

void Master::moveDaemons() {
    UiList<DaemonProcess> stopped;
    int result = 1;
    // Held from the check of the state to the last change of a slot, and taken before
    // daemon_list_lock. During a shutdown nothing is started or stopped here, and the result stays
    // 1.
    shutting_down_lock.pr();
    if (shutting_down_state != SHUTDOWN_ACTIVE) {
        SimpleVector<int> runnable(MAX_DAEMON_COUNT, 1);
        for (int i = 0; i < MAX_DAEMON_COUNT; i++) runnable[i] = 0;
        runnableDaemons(runnable);
        result = startStopReconfig(runnable, stopped);
    }
    shutting_down_lock.v();
    waitAndRelease(stopped);
    // Comes after the locks are released and the stopped daemons have ended.
    if (result == -1) {
        dprintfx(D_ALWAYS, "Quiverstack will be terminated.\n");
        fatalShutdown();
    }
}

// All daemons are told to stop before the first is waited for, so they end side by side. With an
// empty table it does nothing, so it can be called again.
void Master::terminateDaemons() {
    UiList<DaemonProcess> stopped;
    daemon_list_lock.pr();
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) {
        DaemonProcess* record = daemon_processes[i];
        if (record == nullptr) continue;
        record->terminateDaemon();
        stopped.insert_last(record);
        daemon_processes[i] = nullptr;
    }
    daemon_list_lock.v();
    waitAndRelease(stopped);
}

// Only sends the signal: the processes stay in the list and are not waited for.
void Master::terminateUserProcesses() {
    const char* label = "void Master::terminateUserProcesses()";
    user_process_list_lock.pr();
    UiList<MasterUserProcess>::cursor_t cursor = 0;
    while (MasterUserProcess* process = user_process_list.next(cursor)) {
        dprintfx(D_ALWAYS, "%s: Sending SIGTERM to pid %lld.\n", label, (long long)process->pid());
        process->kill(SIGTERM);
    }
    user_process_list_lock.v();
}

void Master::decrementRestartCounts() {
    daemon_list_lock.pr();
    for (int i = 0; i < MAX_DAEMON_COUNT; i++)
        if (daemon_processes[i] != nullptr) daemon_processes[i]->decrementRestartCount();
    daemon_list_lock.v();
}

DaemonProcess* Master::daemonInSlot(int slot) {
    daemon_list_lock.pr();
    // The range is tested before the table is indexed, so -1 or MAX_DAEMON_COUNT gives null, like
    // an empty slot.
    DaemonProcess* record = slot >= 0 && slot < MAX_DAEMON_COUNT ? daemon_processes[slot] : nullptr;
    daemon_list_lock.v();
    return record;
}

void RestartTimer::IntervalAction() {
    dprintfx(D_FULLDEBUG, "Entering RestartTimer::IntervalAction \n");
    if (Master::theMaster != nullptr) Master::theMaster->decrementRestartCounts();
}
