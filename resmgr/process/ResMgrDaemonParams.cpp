// The resource manager's parameters, read at start-up and on every SIGHUP:
// the machine topology tables, the timers' intervals, the database pool and
// the RAS module.
#include <climits>

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/Configuration.h"
#include "config/MasterConfigData.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"

namespace {

// MACHINE_UPDATE_INTERVAL without cluster settings, seconds.
const int DEFAULT_MACHINE_UPDATE_INTERVAL = 300;
// Already in milliseconds, unlike the default above, which init_params() multiplies by 1000.
const int FORWARD_STARTD_UPDATE_MS = 1000;

// Orders the machines of one topology index by name. The key is cast to a machine too, because
// enqueueTopology() passes the machine itself as both element and key.
int machine_prio_compare(void* element, void* key) {
    return Machine::nameCompare(static_cast<ResMgrMachine*>(element)->getName(),
                                static_cast<ResMgrMachine*>(key)->getName());
}

}  // namespace


// The manager for an index is created when its first machine arrives; later machines with that
// index join it. The caller holds the topology lock for writing, as the table may grow here. The
// line is a format that takes the machine's name and the result, in that order.
void ResMgrDaemon::enqueueTopology(TopologyTable& table, int index, ResMgrMachine* machine,
                                   const char* line) {
    TopologyTable::iterator found = table.find(index);
    TopologyManager* manager;
    if (found == table.end()) {
        manager = new TopologyManager(machine_prio_compare);
        table.insert(index, manager);
    } else {
        manager = found->_value;
    }
    int enqueued = manager->do_enqueue(machine, machine);
    dprintfx(D_TOPOLOGY, line, machine->getName().c_str(), enqueued ? "OK" : "FAILED");
}

void ResMgrDaemon::fileTopology(const TopologyTexts& texts) {
    // The order here, in the indexes below and in the texts' lines must agree: one subscript
    // serves all three.
    TopologyTable* tables[4] = {&globalSuperNodePath, &globalSuperSegmentPath,
                                &globalShuffleSegmentPath, &globalSectorPath};
    // Whether the current machines have a topology index: one that has
    // turns topology scheduling on, whichever machine comes last.
    bool any_current = false;
    bool any_indexed = false;
    bool fatal = false;
    // Lock order is machine list, topology tables, then a single machine; the release runs the
    // other way round.
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    SEM_WRITE_LOCK(globalTopologyPath_lock, "globalTopologyPath_lock");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr;
         m = Machine::machineNamePath.next(cursor)) {
        ResMgrMachine* machine = dynamic_cast<ResMgrMachine*>(m);
        if (machine == nullptr) continue;
        bool current = machine->isCurrent();
        // At start-up other machines are skipped. On a reread they are filed as well, but do not
        // count towards the cluster's topology setting.
        if (texts.start_machines && !current) continue;
        machine->lockMachine(texts.caller);
        if (texts.start_machines) machine->resdInit(machine->getName());
        int indexes[4] = {machine->get_super_node(), machine->get_super_segment(),
                          machine->get_shuffle_exchange_segment(), machine->get_sector()};
        bool indexed = false;
        for (int index : indexes) indexed = indexed || index != -1;
        if (current) {
            any_current = true;
            any_indexed = any_indexed || indexed;
        }
        // An index of -1 means none. Indexes of -1, 2, -1, -1 end the process, since a segment
        // without a super node cannot be filed; four times -1 is accepted and files nothing.
        if (indexed && indexes[0] == -1) {
            machine->unlockMachine(texts.caller);
            fatal = true;
            break;
        }
        for (int i = 0; i < 4; i++)
            if (indexes[i] != -1) enqueueTopology(*tables[i], indexes[i], machine, texts.lines[i]);
        machine->unlockMachine(texts.caller);
    }
    QvCluster* cluster = QvConfig::this_cluster;
    // With three current machines of which only the first has an index, the setting becomes 1;
    // with none indexed, 0. Without a current machine it stays as it was.
    if (!fatal && cluster != nullptr && any_current)
        cluster->setTopologyScheduling(any_indexed ? 1 : 0);
    SEM_UNLOCK(globalTopologyPath_lock, "globalTopologyPath_lock");
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    // The exit waits until the machine, table and list locks have been released.
    if (fatal) {
        dprintfx(D_ALWAYS, "%s\n", texts.fatal);
        exit(1);
    }
}

// Runs at start-up and again from reconfig(), so a failure that exits here also ends a daemon that
// is already serving.
void ResMgrDaemon::init_params() {
    const char* label = "virtual void ResMgrDaemon::init_params()";
    QvNetProcess::init_params();

    static const TopologyTexts texts = {
        label,
        {"RES supernode: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES segment: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES shuffle: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES sector: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n"},
        "config: The super node index for the resmgr machine is -1",
        true,
    };
    fileTopology(texts);

    QvCluster* cluster = QvConfig::this_cluster;
    int interval =
        cluster != nullptr ? cluster->get_machine_update_interval() : DEFAULT_MACHINE_UPDATE_INTERVAL;
    dprintfx(D_FULLDEBUG, "Machine Update Interval = %d\n", interval);
    // Widened before multiplying, as the product may not fit an int: 300 seconds give 300000,
    // while 2147484 seconds would give 2147484000 and are capped at INT_MAX.
    long long ms = (long long)interval * 1000;
    monitor_thread.update_interval(ms > INT_MAX ? INT_MAX : (int)ms);
    forward_startd_update_thread.update_interval(FORWARD_STARTD_UPDATE_MS);
    setEnergyTagTimer(cluster);

    std::shared_ptr<const Configuration> config = configuration();
    if (config && (config->master()._flags & 0x1)) {
        const string& source = config->master().odbc_stanza;
        if (!QvConfig::initDBConnectionPool(source.c_str(), 2, 5)) {
            dprintfx(D_ALWAYS,
                     "init_params: the database connection pool for %s could not be set up.\n",
                     source.c_str());
            exit(1);
        }
    }

    // Both candidate directories come from the cluster, so without one no RAS module is made.
    if (cluster != nullptr) makeRasModule(cluster);
}

void ResMgrDaemon::makeRasModule(QvCluster* cluster) {
    // The RAS directory wins over the log directory: with the first empty and the second /var/log,
    // the file is /var/log/RM.RAS.
    string directory = cluster->get_ras_directory();
    if (directory.empty()) directory = cluster->get_log_directory();
    // Neither set: no RAS file rather than one at the root of the disk.
    if (directory.empty()) return;
    string file = directory + "/RM.RAS";
    // The default slot takes the module's one reference.
    RASModule* module = new RASModule(file.c_str(), 10, 1000, "/usr/bin/qvrasmrg", "python", "w");
    // The timer is attached before the module becomes the default one, where other code can get at
    // it, and before it is enabled.
    module->setTimer(&_ras_timer);
    RASModule::setDefRASModule(module);
    module->setEnable(true);
}
