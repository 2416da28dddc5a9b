// A machine's start daemon as the resource manager follows it: its
// reports, with the machine group instance and the consumable resources
// they carry, and its downs.
#include <algorithm>
#include <cstring>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "config/DownRecord.h"
#include "ResMgrMachine.h"
#include "config/QvCluster.h"
#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/QvStream.h"
#include "job/MachineDownRmEvent.h"
#include "job/MachineRmEvent.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

// Pairs with get_machine_group_instance(): each instance obtained from it in this code is handed
// back here, so its reference count does not stay raised. Null is accepted.
void release(QvMachineGroupInstance* instance) {
    if (instance != nullptr) instance->rel_ref(__PRETTY_FUNCTION__);
}

}  // namespace

// Takes the machine lock because RESD_ACTIVE shares its flag word with the availability bit that
// reports and downs change.
void ResMgrMachine::collectorStart() {
    const char* label = "virtual void InboundColTransAction::log_trans_start()";
    lockMachine(label);
    setResdFlags(RESD_ACTIVE);
    unlockMachine(label);
}

// Reads one report in stream order, the machine group instance first and the machine's own record
// after it. Returns 0 when either part fails; the report is then not applied and no event is
// announced.
int ResMgrMachine::startdInfo(QvStream& stream, bool group_members_record) {
    const char* label = "int ResMgrMachine::startdInfo(QvStream&)";
    dprintfx(D_FULLDEBUG, "STARTD update for \"%s\"\n", getName().c_str());
    // The cluster's enforcement settings are read under the configuration
    // lock, which comes before the machine's.
    Semaphore& config_lock = SemaphoreConfig::theConfigLock();
    config_lock.pr();
    lockMachine(label);
    MachineRmEvent* event = nullptr;
    const char* line = nullptr;
    int result = receive_machine_group_instance(stream);
    if (result) {
        QvMachineGroupInstance* instance = get_machine_group_instance();
        // A receive that succeeded but left the machine without an instance counts as a failure,
        // so the machine record is not read.
        if (instance == nullptr) {
            dprintfx(D_ALWAYS, "QvMachineGroupInstance for %s is NULL.\n", getName().c_str());
            result = 0;
        } else {
            // Only the instance's existence was in question, so the reference goes back at once.
            release(instance);
        }
    }
    // Must be read before route(), which brings in the new configuration time; applyStartdReport()
    // compares the two.
    int config_time = get_startd_configtime();
    takeRecordsOfAnyName(group_members_record);
    if (result && !(result = route(stream)))
        dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", getName().c_str());
    // Reset after a failed route() too, so the setting covers this one record and does not leak
    // into later ones.
    takeRecordsOfAnyName(false);
    if (result) event = applyStartdReport(config_time, line);
    unlockMachine(label);
    config_lock.v();
    // Both locks are released by now. After a failure or a "Down" report the event is still null
    // and nothing is sent here.
    announceReport(event, line);
    return result;
}

// Runs under the locks startdInfo() took. config_time is the value from before this report.
// Returns the event to announce and sets line to its log format, or returns null with line
// untouched when the daemon reports "Down".
MachineRmEvent* ResMgrMachine::applyStartdReport(int config_time, const char*& line) {
    setResdFlags(RESD_STARTD_INFO);
    timeStamp(ResMgrClock::now());
    scrubAdapterList();
    // startd_down() announces its own event, so the caller gets none. A repeated "Down" finds the
    // availability bit already clear and changes nothing there.
    if (strcmpx(get_startd_state().c_str(), "Down") == 0) {
        startd_down();
        return nullptr;
    }
    bool configured = false;
    // The first report after a down is a configuration event even if the configuration time is
    // unchanged, and only this transition lists the daemon for version forwarding.
    if ((resdFlags() & RESD_STARTD_AVAILABLE) == 0) {
        setResdFlags(RESD_STARTD_AVAILABLE);
        ResMgrDaemon::theResMgr->addForwardVersionStartd(this);
        dprintfx(D_ALWAYS, "Marking startd available in machine object for %s\n", getName().c_str());
        configured = true;
    } else {
        // Any difference counts, not just a later time. For an available daemon, 1 then 1 gives an
        // update, 1 then 2 a configuration.
        configured = get_startd_configtime() != config_time;
    }
    MachineRmEvent* event;
    if (configured) {
        event = MachineConfigRmEvent::createNew();
        line = "Send QVR_MACHINE_CONFIG_EVENT for machine %s to all registered processes.\n";
    } else {
        event = MachineUpdateRmEvent::createNew();
        line = "Send QVR_MACHINE_UPDATE_EVENT for machine %s to all registered processes.\n";
    }
    event->machineRouter().addHost(this);
    if (groupInstanceRefresh()) {
        QvMachineGroupInstance* instance = get_machine_group_instance();
        if (instance != nullptr) {
            instance->setChangeBits();
            // Has to follow setChangeBits(), or the swap space bit could end up set again.
            instance->changeBits().reset(QV_VarMachineGroupInstanceSwapSpace);
            release(instance);
        }
    }
    // The resets are made before startdInfo() announces the event.
    checkConsumables();
    return event;
}

// line is used as a format and must hold exactly one %s, for the machine name.
void ResMgrMachine::announceReport(MachineRmEvent* event, const char* line) {
    if (event == nullptr) return;
    string text;
    dprintfToBuf(text, D_FULLDEBUG, line, getName().c_str());
    ResMgrDaemon::theResMgr->announceToSchedulers(event, text.c_str());
}

// The availability bit is the guard: one down event and one down record for each time the daemon
// was available, however often this is called.
void ResMgrMachine::startd_down() {
    if ((resdFlags() & RESD_STARTD_AVAILABLE) == 0) return;
    clearResdFlags(RESD_STARTD_AVAILABLE);
    set_startd_state("Down");
    dprintfx(D_ALWAYS, "Startd on machine %s is down\n", getName().c_str());
    MachineDownRmEvent* down = MachineDownRmEvent::createNew();
    down->machineName(getName());
    string text;
    dprintfToBuf(text, D_FULLDEBUG, "Send QVR_MACHINE_DOWN_EVENT for machine %s to all registered processes.\n",
                 getName().c_str());
    ResMgrDaemon::theResMgr->announceToSchedulers(down, text.c_str());
    writeDownRecord(STARTD_DOWN_RECORD, getName(), "Quivr_resource_mgr");
}

// ALL is resolved first, because enforcement compares against the CPU count stored here.
void ResMgrMachine::checkConsumables() {
    QvResource* cpus = getResource("ConsumableCpus", 0);
    if (allCpusSwitch() && cpus != nullptr && cpus->allSpecified()) {
        dprintfx(D_FULLDEBUG,
                 "QRM(startdInfo): The ALL reserved word was specified. Setting initial resource value for "
                 "ConsumableCpus to %d.\n",
                 get_cpus());
        dprintfx(D_FULLDEBUG, "QRM(startdInfo): ConsumableCpus(ALL) initial value= %d , Startd Reported value =%d \n",
                 0, get_cpus());
        cpus->setChanged();
        cpus->initial(get_cpus());
        // Keeps the enforcement ceiling in step with ALL: with 8 CPUs reported both values are 8,
        // so enforceConsumables() finds nothing to reset.
        admin_consumable_cpu = (uint32_t)get_cpus();
    }
    QvCluster* cluster = QvConfig::this_cluster;
    // Both the cluster's and the machine's switch must be on.
    if (cluster != nullptr && cluster->consumableEnforcement() && enforcementSwitch()) enforceConsumables(*cluster);
}

// A resource is checked only if the machine has it and the cluster enforces it. CPUs can move both
// ways; the three memory resources are only ever lowered, so a later, larger report does not raise
// them again.
void ResMgrMachine::enforceConsumables(QvCluster& cluster) {
    QvResource* cpus = getResource("ConsumableCpus", 0);
    if (cpus != nullptr && cluster.enforcesResource("ConsumableCpus")) {
        // With 8 configured, a report of 4 gives 4 and a later report of 8 restores 8. With 4
        // configured, a report of 8 leaves 4.
        uint32_t expected = std::min(admin_consumable_cpu, (uint32_t)get_cpus());
        uint32_t current = (uint32_t)cpus->initialValue();
        if (expected != current) {
            dprintfx(D_FULLDEBUG,
                     "QRM(startdInfo): ConsumableCpus current value %d is different with the actual available "
                     "value Startd reported. Resetting to %d.\n",
                     (int)current, (int)expected);
            cpus->setChanged();
            cpus->initial(expected);
        }
    }
    QvResource* memory = getResource("ConsumableMemory", 0);
    if (memory != nullptr && cluster.enforcesResource("ConsumableMemory")) {
        // For 4096 configured, a report of 1024 lowers the value to 1024, while 8192 leaves it
        // alone.
        long long reported = cluster.memoryWithLargePages() ? get_total_real_memory() : get_real_memory();
        if (reported < memory->initialValue()) {
            dprintfx(D_FULLDEBUG,
                     "QRM(startdInfo): ConsumableMemory initial value %lld is greater than Startd reported "
                     "value. Resetting to %lld.\n",
                     (long long)memory->initialValue(), reported);
            memory->initial(reported);
            memory->setChanged();
        }
    }
    QvResource* virtual_memory = getResource("ConsumableVirtualMemory", 0);
    if (virtual_memory != nullptr && cluster.enforcesResource("ConsumableVirtualMemory")) {
        long long most = get_total_real_memory();
        if (get_swap_space() < 1) {
            dprintfx(D_FULLDEBUG, "QRM(startdInfo): total real memory+large page(%lld)\n", most);
        } else {
            // Swap space is scaled from KB to the MB of the memory figures: 2097152 becomes 2048,
            // which with 2048 of real memory caps a configured 8192 at 4096. A remainder below 1
            // MB is dropped.
            long long swap = get_swap_space() / 1024;
            dprintfx(D_FULLDEBUG, "QRM(startdInfo): total real memory+large page(%lld) swap space(%lld) \n", most,
                     swap);
            most += swap;
        }
        dprintfx(D_FULLDEBUG, "QRM(startdInfo): ConsumableVirtualMemory initial_vmemory=%lld, max consumable vmem=%lld \n",
                 (long long)virtual_memory->initialValue(), most);
        if (most < virtual_memory->initialValue()) {
            dprintfx(D_FULLDEBUG,
                     "QRM(startdInfo): ConsumableVirtualMemory initial value %lld is greater than Startd "
                     "reported value.  Resetting to %lld.\n",
                     (long long)virtual_memory->initialValue(), most);
            virtual_memory->initial(most);
            virtual_memory->setChanged();
        }
    }
    QvResource* large_pages = getResource("ConsumableLargePageMemory", 0);
    if (large_pages != nullptr && cluster.enforcesResource("ConsumableLargePageMemory")) {
        // The casts make the product 64 bits wide before the shift turns bytes into MB: 16 pages
        // of 16777216 bytes give 256. With no large pages the limit is 0.
        long long most = (long long)(((unsigned long long)get_large_page_count() * (unsigned long long)get_large_page_size()) >> 20);
        dprintfx(D_FULLDEBUG, "QRM(startdInfo): ConsumableLargePageMemory initial lpmemory=%lld, max consumable lpmem=%lld \n",
                 (long long)large_pages->initialValue(), most);
        if (most < large_pages->initialValue()) {
            dprintfx(D_FULLDEBUG,
                     "QRM(startdInfo): ConsumableLargePageMemory initial value %lld is greater than Startd "
                     "reported value.  Resetting to %lld.\n",
                     (long long)large_pages->initialValue(), most);
            large_pages->initial(most);
            large_pages->setChanged();
        }
    }
}

// Builds and sends its event in one step; it takes no machine lock itself and leaves flags and
// resources as they are.
void ResMgrMachine::announceAdapterUpdate() {
    MachineUpdateAdapterRmEvent* event = MachineUpdateAdapterRmEvent::createNew();
    event->machineRouter().addHost(this);
    string text;
    dprintfToBuf(text, D_FULLDEBUG,
                 "Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine %s to all registered processes.\n",
                 getName().c_str());
    ResMgrDaemon::theResMgr->announceToSchedulers(event, text.c_str());
}
