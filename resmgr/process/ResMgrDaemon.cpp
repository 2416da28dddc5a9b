/*
 * Builds the daemon object, fits it into the framework's hooks and takes it down again. The
 * constructor publishes the object through theResMgr and installs the factories for machines and
 * contexts; initialize then adds the transactions to the command table. Machine records made by
 * allocResMgrMachine are ResMgrMachine objects, which is what lets init_resd cast the local
 * machine. The destructor stops the timers before it clears theResMgr, since their ticks go
 * through that pointer.
 */
#include "ResMgrDaemon.h"

#include <cstring>

#include "ResMgrCommandTable.h"
#include "ResMgrMachine.h"
#include "config/QvConfig.h"
#include "fwork/DaemonNames.h"
#include "job/SchedulerRegistration.h"
#include "sdo/ContextFactory.h"
#include "thread/LockTrace.h"

ResMgrDaemon* ResMgrDaemon::theResMgr = nullptr;

namespace {

// The key arrives as an untyped pointer, so a lookup in global_steppath must hand over a string.
// The sign of strcmp gives the id order, which is by character and not by number: "a.10" comes
// before "a.2".
int step_id_compare(void* element, void* key) {
    return strcmp(static_cast<Step*>(element)->id().c_str(), static_cast<string*>(key)->c_str());
}

int job_id_compare(void* element, void* key) {
    return strcmp(static_cast<Job*>(element)->id().c_str(), static_cast<string*>(key)->c_str());
}

// 10000 milliseconds: ten seconds between ticks.
const int RAS_TIMER_MS = 10000;

}  // namespace

ResMgrDaemon::ResMgrDaemon()
    : QvNetProcess(1),
      globalTopologyPath_lock(1, 0),
      global_steppath(step_id_compare),
      jobpath(job_id_compare),
      Queues(1, 0),
      active_region_manager_list_lock(1, 0),
      forward_version_startd_list_lock(1, 0),
      forward_version_startd_list(0, 5) {
    theResMgr = this;
    StartdShutdownCommand::handler = this;
    Machine::install(allocResMgrMachine);
    // Each context class registers its allocator as it is built.
    ContextFactory::add_context_allocator(QV_SchedulerRegistrationType, []() -> Context* {
        return SchedulerRegistration::createNew();
    });
    ContextFactory::add_context_allocator(QV_JobKeySetType,
                                          []() -> Context* { return JobKeySet::createNew(); });
    _ras_timer.update_interval(RAS_TIMER_MS);
}

ResMgrDaemon::~ResMgrDaemon() {
    forward_version_startd_list.clear();
    _ras_timer.update_interval(0);
    _ras_timer.wait_till_inactive();
    stopTimers();
    if (theResMgr == this) theResMgr = nullptr;
}

// All three intervals go to 0 before the first wait, so no timer is left running while another is
// waited for. The waits keep the daemon's members alive until a tick under way has ended.
void ResMgrDaemon::stopTimers() {
    monitor_thread.update_interval(0);
    forward_startd_update_thread.update_interval(0);
    _eng_timer.update_interval(0);
    monitor_thread.wait_till_inactive();
    forward_startd_update_thread.wait_till_inactive();
    _eng_timer.wait_till_inactive();
}

Machine* ResMgrDaemon::allocResMgrMachine() { return new ResMgrMachine(); }

int ResMgrDaemon::initialize(int argc, char** argv) {
    // A failed framework start returns its code with no command registered.
    int rc = QvNetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    registerResMgrCommands(*commandTable());
    return 0;
}

const char* ResMgrDaemon::myName() { return resdName; }
const char* ResMgrDaemon::netprocessService() { return ResourceManagerService; }

const char* ResMgrDaemon::netprocessUnixPath() {
    // The mutex keeps two first callers from filling the path at once; later calls leave the
    // string alone, so the returned pointer stays good.
    MutexLock hold(unix_path_mtx);
    if (resource_manager_unix_stream_path.empty())
        resource_manager_unix_stream_path =
            commDirectory() + "/" + ResourceManagerUnixStreamFileName;
    return resource_manager_unix_stream_path.c_str();
}

QvConfig* ResMgrDaemon::allocateConfig() { return new QvConfig(); }

void ResMgrDaemon::lockQueues(const char* caller) {
    string name = string("Queues lock in ") + caller;
    SEM_WRITE_LOCK(Queues, name.c_str());
}

void ResMgrDaemon::unlockQueues(const char* caller) {
    string name = string("Queues lock in ") + caller;
    SEM_UNLOCK(Queues, name.c_str());
}

int ResMgrDaemon::init_resd() {
    const char* label = "int ResMgrDaemon::init_resd()";
    ResMgrMachine* me = dynamic_cast<ResMgrMachine*>(localMachine());
    // An unknown local machine is no error: the result is 0 either way.
    if (me == nullptr) return 0;
    me->lockMachine(label);
    me->setResdFlags(RESD_ACTIVE);
    me->unlockMachine(label);
    return 0;
}

void ResMgrDaemon::wakeUpListenSockets() {
    QvNetProcess::wakeUpListenSockets();
    resdCollectorStreamListenInfo.wakeUpListenThread();
}

void ResMgrDaemon::waitForListenSockets() {
    QvNetProcess::waitForListenSockets();
    resdCollectorStreamListenInfo.waitTillInactive();
}

SchedulerRegistration* ResMgrDaemon::getMySchedulerRegistration() {
    SchedulerRegistration* mine = SchedulerRegistration::createNew();
    mine->get_ref("SchedulerRegistration* ResMgrDaemon::getMySchedulerRegistration()");
    mine->schedulerHostname(myHostName());
    mine->schedulerPort(resdCollectorStreamListenInfo.port());
    return mine;
}

void ResMgrDaemon::addForwardVersionStartd(ResMgrMachine* machine) {
    SEM_WRITE_LOCK(forward_version_startd_list_lock, "forward_version_startd_list_lock");
    forward_version_startd_list.insert(machine);
    // The count is taken under the lock, so the debug line can be written after its release.
    int listed = forward_version_startd_list.size();
    SEM_UNLOCK(forward_version_startd_list_lock, "forward_version_startd_list_lock");
    dprintfx(D_FULLDEBUG, "%s is listed for the job-queue daemons' start daemon versions (%d listed).\n",
             machine->getName().c_str(), listed);
}
