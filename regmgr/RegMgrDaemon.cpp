/*
 * Builds and tears down the daemon's process object and answers the framework's questions about
 * its name, service, socket path and configuration object. The constructor publishes the object
 * and installs its hooks, and the destructor stops the timers before it frees what their ticks may
 * use. The energy coefficient cache is also kept here: its flags and its pointer change together
 * under one lock.
 */
#include "RegMgrDaemon.h"

#include "RegMgrClock.h"
#include "RegMgrCommandTable.h"
#include "RegMgrMachine.h"
#include "config/QvConfig.h"
#include "fwork/DaemonNames.h"
#include "job/QvCoEfficients.h"

RegMgrDaemon* RegMgrDaemon::theRegMgr = nullptr;

namespace {
const int RAS_TIMER_MS = 10000;
}  // namespace

// The comma expression sets theRegMgr before the base constructor runs and then passes it 1. Code
// reached during base construction can thus find the pointer, but the members of this class do not
// exist yet at that point.
RegMgrDaemon::RegMgrDaemon()
    : QvNetProcess((theRegMgr = this, 1)),
      hbStatusQueueLock(new Semaphore(1, 0)),
      hbStatusEvent(new Event()),
      statusChangeQueueLock(new Semaphore(1, 0)),
      statusChangeEvent(new Event()),
      _regionDownSubnetList(0, 5),
      _mapSubnetsLock(1, 0),
      _regionMachineNames(0, 5),
      _regionMachineNamesLock(1, 0),
      local_down_adapters_lock(new Semaphore(1, 0)),
      energy_lock(1, 0),
      adapterStatusPath(adapterIpAddressCompare) {
    Machine::install(allocRegMgrMachine);
    StartdShutdownCommand::handler = this;
    _ras_timer.update_interval(RAS_TIMER_MS);
}

RegMgrDaemon::~RegMgrDaemon() {
    // An interval of 0 stops the timer; the wait then lets a running tick finish. Both come before
    // the deletes below, so that no tick meets a freed lock or event.
    _ras_timer.update_interval(0);
    _ras_timer.wait_till_inactive();
    stopTimers();
    delete engCoeff;
    delete local_down_adapters_lock;
    delete listening_count;
    delete statusChangeEvent;
    delete statusChangeQueueLock;
    delete hbStatusEvent;
    delete hbStatusQueueLock;
    // Cleared only while they still name this object, so that another instance's registration
    // survives.
    if (StartdShutdownCommand::handler == this) StartdShutdownCommand::handler = nullptr;
    if (theRegMgr == this) theRegMgr = nullptr;
}

// All four timers are told to stop before the first wait, so their last ticks run out side by side
// and not one after another.
void RegMgrDaemon::stopTimers() {
    monitor_thread.update_interval(0);
    forward_startd_update_thread.update_interval(0);
    update_timer.update_interval(0);
    statusMgtTimer.update_interval(0);
    monitor_thread.wait_till_inactive();
    forward_startd_update_thread.wait_till_inactive();
    update_timer.wait_till_inactive();
    statusMgtTimer.wait_till_inactive();
}

Machine* RegMgrDaemon::allocRegMgrMachine() { return new RegMgrMachine(); }

int RegMgrDaemon::initialize(int argc, char** argv) {
    // The framework goes first; its failure is returned unchanged and no command is registered.
    int rc = QvNetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    registerRegMgrCommands(*commandTable());
    return 0;
}

const char* RegMgrDaemon::myName() { return regmgrName; }
const char* RegMgrDaemon::netprocessService() { return RegionalManagerService; }

const char* RegMgrDaemon::netprocessUnixPath() {
    // The lock lets only one caller build the path. Later calls find it filled and leave it alone,
    // so the returned pointer stays usable after the lock is released.
    MutexLock hold(unix_path_mtx);
    if (regional_mgr_unix_stream_path.empty())
        regional_mgr_unix_stream_path = commDirectory() + "/" + RegionalManagerUnixStreamFileName;
    return regional_mgr_unix_stream_path.c_str();
}

QvConfig* RegMgrDaemon::allocateConfig() { return new QvConfig(); }

void RegMgrDaemon::wakeUpListenSockets() {
    QvNetProcess::wakeUpListenSockets();
    regionalManagerStreamListenInfo.wakeUpListenThread();
    RegMgrAdapterHBlistenInfo.wakeUpListenThread();
}

void RegMgrDaemon::waitForListenSockets() {
    QvNetProcess::waitForListenSockets();
    regionalManagerStreamListenInfo.waitTillInactive();
    RegMgrAdapterHBlistenInfo.waitTillInactive();
}

// Null when there is no local machine or when it is not a QvMachine, so callers must test the
// result.
QvMachine* RegMgrDaemon::getmyQvMachine() { return dynamic_cast<QvMachine*>(localMachine()); }


int RegMgrDaemon::energyHasData() {
    energy_lock.pr();
    int v = hasData;
    energy_lock.v();
    return v;
}

bool RegMgrDaemon::energyRequestOutstanding() {
    energy_lock.pr();
    bool v = prepareEnergyData;
    energy_lock.v();
    return v;
}

void RegMgrDaemon::energyRequested() {
    energy_lock.p();
    prepareEnergyData = true;
    energy_lock.v();
}

// With 1 the cache takes ownership of `coefficients`; with 0 only the flags change and the pointer
// held so far stays. The old object is deleted after the lock is released: readers use the pointer
// only under the shared lock, so none can still hold it once the exclusive lock was granted.
void RegMgrDaemon::energyAnswered(int has_data, QvCoEfficients* coefficients) {
    QvCoEfficients* old = nullptr;
    energy_lock.p();
    if (has_data == 1) {
        old = engCoeff;
        engCoeff = coefficients;
    }
    hasData = has_data;
    prepareEnergyData = false;
    energy_lock.v();
    delete old;
}
