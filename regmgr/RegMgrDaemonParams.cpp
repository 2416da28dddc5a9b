// The region manager's parameters, read at start-up and on every SIGHUP: the
// local adapters, the timers' intervals, the heartbeat settings and the RAS
// module; the configuration dump and the reread itself.
#include <climits>

#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "config/QvAdapterConfig.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"

namespace {

// In seconds; used when there is no cluster record or its value is below 1.
const int DEFAULT_MACHINE_UPDATE_INTERVAL = 300;
const int DEFAULT_REGION_UPDATE_INTERVAL = 60;
const int FORWARD_STARTD_UPDATE_MS = 1000;

// The product is formed in 64 bits and capped at INT_MAX. For example, 300 gives 300000, while
// 3000000 seconds would be 3000000000 ms, too large for an int, and gives 2147483647 instead of a
// negative interval.
int seconds_to_ms(int seconds) {
    long long ms = (long long)seconds * 1000;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

}  // namespace

void RegMgrDaemon::config() {
    const char* label = "virtual void RegMgrDaemon::config()";
    // The caller holds the configuration lock shared and gets it back so.
    SemaphoreConfig::unlockConfig(label);
    // The shared hold is dropped first, since a request for the exclusive lock would otherwise
    // wait for this thread's own share. Exclusive access is needed because init_params replaces
    // settings that other threads read.
    SemaphoreConfig::lockConfigWrite(label);
    init_params();
    const char* stars = "**************************************************************";
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "***       QUIVR_REGION_MANAGER_DAEMON STARTING UP        ***\n");
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "\n");
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigRead(label);
}

// Both callers, config and reconfig, hold the configuration lock exclusively. It must bear
// repetition: each run sets the timers' intervals again and installs a new RAS module.
void RegMgrDaemon::init_params() {
    QvNetProcess::init_params();

    QvMachine* me = getmyQvMachine();
    // Becomes 1 only when the machine record exists and says that no start daemon runs here;
    // without a record it stays 0. A failed harvest is logged and the daemon carries on.
    int ioctl_only = me != nullptr && me->get_startd_runs_here() == 0 ? 1 : 0;
    if (QvAdapterConfig::buildLocalAdapters(nullptr, ioctl_only) != 0)
        dprintfx(D_ALWAYS, "HB: failed to harvest adapter configuration.\n");

    QvCluster* cluster = QvConfig::this_cluster;
    int interval = cluster != nullptr ? cluster->get_machine_update_interval() : 0;
    if (interval < 1) interval = DEFAULT_MACHINE_UPDATE_INTERVAL;
    dprintfx(D_FULLDEBUG, "Machine Update Interval = %d\n", interval);
    monitor_thread.update_interval(seconds_to_ms(interval));

    // The region manager's keep-alive period comes from the cluster's schedd interval, with 60
    // seconds as the fallback.
    int region_interval = cluster != nullptr ? cluster->get_schedd_interval() : 0;
    if (region_interval < 1) region_interval = DEFAULT_REGION_UPDATE_INTERVAL;
    dprintfx(D_FULLDEBUG, "Region Manager Update Interval = %d\n", region_interval);
    update_timer.update_interval(seconds_to_ms(region_interval));

    // Fixed at one second and not configurable. As a forward waits for a whole tick without a
    // report, this is also the shortest quiet time before changes are sent on.
    forward_startd_update_thread.update_interval(FORWARD_STARTD_UPDATE_MS);
    readHeartbeatSettings();
    makeRasModule();
}

// Without a cluster record, interval and port count as 0 and fail their checks. That ends the
// daemon at start-up, whereas on a reread both old values stay.
void RegMgrDaemon::readHeartbeatSettings() {
    QvCluster* cluster = QvConfig::this_cluster;
    int interval = cluster != nullptr ? cluster->get_adapter_heartbeat_interval() : 0;
    int port = cluster != nullptr ? cluster->get_adapter_heartbeat_port() : 0;
    int retries = cluster != nullptr ? cluster->get_adapter_heartbeat_retries() : 0;
    // Without a period the status timer stops and no interface is ever
    // declared down; without a port the listener would take any while the
    // start daemons are told the setting.
    bool interval_ok = interval >= 1;
    bool port_ok = port >= 1 && port <= 65535;
    if (!interval_ok)
        dprintfx(D_ALWAYS, "ADAPTER_HEARTBEAT_INTERVAL = %d is not a number of seconds above 0.\n", interval);
    if (!port_ok) dprintfx(D_ALWAYS, "ADAPTER_HEARTBEAT_PORT = %d is not a port of 1 - 65535.\n", port);
    // On the first read one bad value is enough to stop. Later each value is judged alone: with
    // interval 0 and port 9000, the old interval stays and the new port is taken.
    if (!heartbeat_settings_read && !(interval_ok && port_ok)) {
        dprintfx(D_ALWAYS, "%s: cannot start without valid adapter heartbeat settings.\n", myName());
        exit(1);
    }
    if (interval_ok) hb_interval.store(interval);
    else dprintfx(D_ALWAYS, "ADAPTER_HEARTBEAT_INTERVAL stays %d.\n", hb_interval.load());
    if (port_ok) hb_port.store(port);
    else dprintfx(D_ALWAYS, "ADAPTER_HEARTBEAT_PORT stays %d.\n", hb_port.load());
    hb_retries.store(retries);
    if (cluster != nullptr) hb_family.store(cluster->internalDaemonSocketFamily());
    // Reached for the first time only with a valid interval and port, so from here on there are
    // always good values to fall back on.
    heartbeat_settings_read = true;
}

void RegMgrDaemon::makeRasModule() {
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr) return;
    // The RAS directory wins over the log directory. With only a log directory of /var/log, the
    // file is /var/log/RegionMgr.RAS.
    string directory = cluster->get_ras_directory();
    if (directory.empty()) directory = cluster->get_log_directory();
    // Neither set: no RAS file rather than one at the root of the disk.
    if (directory.empty()) return;
    string file = directory + "/RegionMgr.RAS";
    dprintfx(D_FULLDEBUG, "RAS log file = %s\n", file.c_str());
    // The default slot takes the module's one reference.
    RASModule* module = new RASModule(file.c_str(), 10, 1000, "/usr/bin/qvrasmrg", "python", "w");
    // The timer is attached before the module becomes the default, so whoever fetches it from the
    // slot finds it complete. The timer belongs to the daemon and is handed to each new module in
    // turn.
    module->setTimer(&_ras_timer);
    RASModule::setDefRASModule(module);
    module->setEnable(true);
}

void RegMgrDaemon::printConfig() {
    const DebugFlags flags = D_JOB | D_FULLDEBUG;
    string log_name;
    form_logfilename(log_name);
    dprintfx(flags, "Dump the regional manager configuration:\n");
    dprintfx(flags, "\tlog file name: %s\n", log_name.c_str());
    dprintfx(flags, "\tdebug flags: %s\n", get_debugflags().c_str());
    dprintfx(flags, "\tmax log size: %d\n", get_max_log_size());
    dprintfx(flags, "\tmax log buffer size: %d\n", get_max_logbuffer_size());
    dprintfx(flags, "\ttruncate the log file on open: %s\n", get_trunc_on_open() ? "yes" : "no");
    // The three heartbeat values are those in force, not the cluster's settings, so a value
    // refused on a reread does not show up here.
    dprintfx(flags, "\tadapter_heartbeat_interval: %d\n", adapterHeartbeatInterval());
    dprintfx(flags, "\tadapter_heartbeat_port: %d\n", adapterHeartbeatPort());
    dprintfx(flags, "\tadapter_heartbeat_retries: %d\n", adapterHeartbeatRetries());
}

void RegMgrDaemon::dumpRegionMachineNames() {
    dprintfx(D_JOB, "HB:dump: >>>>> Region machines >>>>>\n");
    // Held shared over the whole loop, so that the size and the entries belong to the same state
    // of the list.
    _regionMachineNamesLock.pr();
    for (int i = 0; i < _regionMachineNames.size(); i++)
        dprintfx(D_JOB, "HB:dump: machine[%d]=%s\n", i, _regionMachineNames[i].c_str());
    _regionMachineNamesLock.v();
    dprintfx(D_JOB, "HB:dump: <<<<< Region Machines <<<<<\n");
}

// Takes the exclusive lock directly, so unlike config it must be entered without the configuration
// lock. The notices follow init_params so that they are queued under the new settings, and the
// dumps take their own locks inside this one, in keeping with the daemon's lock order.
void RegMgrDaemon::reconfig() {
    const char* label = "virtual void RegMgrDaemon::reconfig()";
    SemaphoreConfig::lockConfigWrite(label);
    init_params();
    sendNotices();
    RegMgrAdapter::dumpAdapterStatusPath();
    dumpSubnets();
    dumpRegionMachineNames();
    SemaphoreConfig::unlockConfig(label);
}
