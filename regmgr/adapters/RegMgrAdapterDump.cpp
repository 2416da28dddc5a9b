// The adapter status table dump. The records are copied under the table
// lock and their machines' statuses read after it is given back: a
// machine's lock is never taken inside the table's.
#include <time.h>

#include <vector>

#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

// Prints the adapter status table to the D_JOB debug log in two passes. The first walks the table
// under its read lock and copies what is to be printed, holding a record's own lock just for its
// copy. The second goes through the copies, takes the machine's shared lock long enough to read
// its heartbeat status, and prints one block per adapter. A heartbeat between the passes can
// therefore show in the machine's status and not yet in the adapter's.
struct DumpedAdapter {
    string adapter_name, interface_name, address, netmask, address6, netmask6;
    int config_state, connection_state, heartbeat_status;
    long last_heartbeat;
    int missed;
    RegMgrMachine* machine;
};

// Any value but HB_UP and HB_DOWN reads as UNKNOWN, so %s gets a string for whatever status comes
// in.
const char* machineStatusName(int status) { return status == HB_UP ? "UP" : status == HB_DOWN ? "DOWN" : "UNKNOWN"; }

}  // namespace

void RegMgrAdapter::dumpAdapterStatusPath() {
    const DebugFlags flags = D_JOB;
    if (!dprintf_enabled(flags)) return;
    const char* rule = "HB:dump: =================================\n";
    dprintfx(flags, "HB:dump :=================================\n");
    dprintfx(flags, "HB:dump: ADAPTER STATUS TREE DUMP\n");
    dprintfx(flags, "%s", rule);

    std::vector<DumpedAdapter> adapters;
    RegMgrDaemon::AdapterStatusPath& table = RegMgrDaemon::theRegMgr->adapterStatusTable();
    SEM_READ_LOCK(table.lock, "Adapter Status Path");
    BT_Path::Levels stack(0, 5);
    // The walk's position lives in stack and a removal would invalidate it; the read hold keeps
    // out the writers.
    for (RegMgrAdapter* a = table.Path.locate_first(stack); a != nullptr; a = table.Path.locate_next(stack)) {
        // Heartbeats and resets also run under the table's read lock, so it takes this lock to get
        // a status, time and missed count that belong together.
        a->lock->pr();
        // Filled by position: a new field needs the same place here and in the struct. Swapping
        // two of the strings would still compile.
        adapters.push_back({a->adapterName(), a->interfaceName(), a->interfaceAddress(AfInet),
                            a->interfaceNetmask(AfInet), a->interfaceAddress(AfInet6), a->interfaceNetmask(AfInet6),
                            a->adapterConfigStateValue(), a->adapterConnectionStateValue(),
                            a->adapterHeartbeatStatusValue(), a->_lastHeartbeatTime, a->_missedCount, a->_machine});
        a->lock->v();
    }
    SEM_UNLOCK(table.lock, "Adapter Status Path");

    if (adapters.empty()) {
        dprintfx(flags, "HB:dump: No adapters were found in the status path at this time\n");
        dprintfx(flags, "%s", rule);
        return;
    }
    const char* label = "static void RegMgrAdapter::dumpAdapterStatusPath()";
    for (const DumpedAdapter& d : adapters) {
        // Stays so for a record without a machine, which prints an empty name and UNKNOWN.
        int machine_status = HB_UNKNOWN;
        if (d.machine != nullptr) {
            d.machine->shareLockMachine(label);
            machine_status = d.machine->machineHeartbeatStatusValue();
            d.machine->unlockMachine(label);
        }
        // ctime_r ends its text with a newline, so the line that prints it has none of its own;
        // the initial newline ends that line if no text is written.
        char when[32] = "\n";
        time_t last = (time_t)d.last_heartbeat;
        ctime_r(&last, when);
        dprintfx(flags, "HB:dump: >>>>>>>>>>>>>>>>>>>>>>>>>>\n");
        dprintfx(flags, "HB:dump: \tAdapter name      : %s\n", d.adapter_name.c_str());
        dprintfx(flags, "HB:dump: \tInterface name    : %s\n", d.interface_name.c_str());
        dprintfx(flags, "HB:dump: \tIP Address        : %s\n", d.address.c_str());
        dprintfx(flags, "HB:dump: \tNetmask           : %s\n", d.netmask.c_str());
        dprintfx(flags, "HB:dump: \tIPv6 Address      : %s\n", d.address6.c_str());
        dprintfx(flags, "HB:dump: \tNetmask v6        : %s\n", d.netmask6.c_str());
        dprintfx(flags, "HB:dump: \tConfig State      : %s\n", adapterStatusName(d.config_state));
        dprintfx(flags, "HB:dump: \tConnection State  : %s\n", adapterStatusName(d.connection_state));
        dprintfx(flags, "HB:dump: \tHeartbeat Status  : %s\n", heartbeatStatusName(d.heartbeat_status));
        dprintfx(flags, "HB:dump: \tLast Heartbeat at : %s", when);
        dprintfx(flags, "HB:dump: \tMissed count      : %d\n", d.missed);
        dprintfx(flags, "HB:dump: \tMachine           : %s\n", d.machine != nullptr ? d.machine->getName().c_str() : "");
        dprintfx(flags, "HB:dump: \tMachine Status    : %s\n", machineStatusName(machine_status));
        dprintfx(flags, "HB:dump: <<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    }
    dprintfx(flags, "%s", rule);
}
