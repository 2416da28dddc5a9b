// The resource manager's configuration step at start-up and its rereading
// on SIGHUP.
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvCluster.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"

// Loads the daemon's configuration at start-up and renews it on a reread, in both cases with the
// configuration lock held for writing. config() needs a spool directory, reads the parameters,
// loads scheduler registrations and job key sets from the spool, and returns with the lock shared
// again. reconfig() also locks the queues, rereads the parameters, files the machines by topology,
// then takes down machines that are no longer current and schedds that are fenced. Both of these
// steps use pickMachines(), which collects referenced machines under the list lock so that the
// down calls run after its release.
void ResMgrDaemon::config() {
    const char* label = "virtual void ResMgrDaemon::config()";
    // The caller holds the configuration lock shared and gets it back so.
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigWrite(label);

    // The spool files have no place of their own: without a configured
    // spool directory the daemon does not start.
    if (spoolDirectory().empty()) {
        dprintfx(D_ALWAYS,
                 "%s: SPOOL is not set: the resource manager cannot run without a spool "
                 "directory.\n",
                 label);
        exit(1);
    }
    init_params();
    init_spool();
    // The load below takes no path, so the directory has to be set first.
    _scheduler_registrations.spoolDirectory(spoolDirectory().c_str());
    _scheduler_registrations.lock(label);
    _scheduler_registrations.loadSchedulerRegistrations();
    _scheduler_registrations.unlock(label);
    init_resd();
    _job_key_set_manager.lock(label, "job_key_set_manager");
    _job_key_set_manager.spoolDirectory(spoolDirectory().c_str());
    _job_key_set_manager.loadJobKeySets();
    _job_key_set_manager.unlock(label, "job_key_set_manager");

    const char* stars = "**************************************************************";
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "***       QUIVR_RESOURCE_MANAGER_DAEMON STARTING UP        ***\n");
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "\n");
    configEnergy(label);

    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigRead(label);
}

void ResMgrDaemon::reconfig() {
    const char* label = "void ResMgrDaemon::reconfig()";
    SemaphoreConfig::lockConfigWrite(label);
    // Taken after the configuration lock and released before it: code that needs both must keep
    // this order or risk a deadlock.
    lockQueues("ResMgrDaemon::reconfig");
    dprintfx(D_ALWAYS, "Re reading config file\n");
    init_params();

    static const TopologyTexts texts = {
        label,
        {"RES supernode: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES segment: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES sector: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
         "RES: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n"},
        "reconfig: The super node index for the resmgr machine is -1",
        false,
    };
    // init_params() has just filed the current machines. With start_machines false this second
    // pass also takes those no longer current, and it does not run resdInit() on any of them.
    fileTopology(texts);
    downVanishedMachines();
    downFencedSchedds();
    reconfigEnergy(label);

    unlockQueues("ResMgrDaemon::reconfig");
    SemaphoreConfig::unlockConfig(label);
}

void ResMgrDaemon::downFencedSchedds() {
    const char* label = "void ResMgrDaemon::downFencedSchedds()";
    std::vector<ResMgrMachine*> fenced =
        pickMachines([](ResMgrMachine& m) { return m.get_schedd_fenced() != 0; }, false, label);
    // MachineSync is free again here; the reference from pickMachines() keeps each machine until
    // the rel_ref() that ends its turn.
    for (ResMgrMachine* machine : fenced) {
        machine->lockMachine(label);
        machine->schedd_down();
        machine->unlockMachine(label);
        machine->rel_ref(label);
    }
}

void ResMgrDaemon::downVanishedMachines() {
    const char* label = "void ResMgrDaemon::downVanishedMachines()";
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->boolean("MACHINE_AUTHENTICATE")) return;
    std::vector<ResMgrMachine*> vanished = pickMachines(
        [](ResMgrMachine& m) {
            if ((m.resdFlags() & RESD_ACTIVE) == 0 || m.isCurrent()) return false;
            // Clearing the flag makes the pick happen once: the next reread passes the machine
            // over unless it has become active again. This write is why the pick asks for the
            // exclusive machine lock.
            m.clearResdFlags(RESD_ACTIVE);
            return true;
        },
        true, label);
    for (ResMgrMachine* machine : vanished) {
        machine->lockMachine(label);
        if (machine->resdFlags() & RESD_STARTD_AVAILABLE) machine->startd_down();
        if (machine->resdFlags() & RESD_SCHEDD_CONNECTED) machine->schedd_down();
        machine->unlockMachine(label);
        machine->rel_ref(label);
    }
}

std::vector<ResMgrMachine*> ResMgrDaemon::pickMachines(const std::function<bool(ResMgrMachine&)>& pick,
                                                      bool exclusive, const char* caller) {
    std::vector<ResMgrMachine*> picked;
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        ResMgrMachine* machine = dynamic_cast<ResMgrMachine*>(m);
        if (machine == nullptr) continue;
        if (exclusive) machine->lockMachine(caller);
        else machine->shareLockMachine(caller);
        if (pick(*machine)) {
            // Taken while the list and the machine are still locked, so the pointer stays good
            // after both are released. The caller owes one rel_ref() for each machine returned.
            machine->get_ref(caller);
            picked.push_back(machine);
        }
        machine->unlockMachine(caller);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    return picked;
}
