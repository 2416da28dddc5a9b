// How the resource manager starts serving and how it ends: its signals, the
// listener with its start-up handshake, the notice to the master and the
// orderly end.
#include <signal.h>
#include <string.h>

#include <vector>

#include "RESDnotifyTxOut.h"
#include "ResMgrDaemon.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "job/ResourceManagerDownRmEvent.h"
#include "job/ResourceManagerUpRmEvent.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"

void ResMgrDaemon::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    registerSignal(SIGTERM);
    registerSignal(SIGQUIT);
    registerSignal(SIGUSR2);
    Thread::ignore_signal(SIGPIPE);
}

void ResMgrDaemon::signalShutdown(const char* line) {
    dprintfx(D_ALWAYS, "%s", line);
    announceToSchedulers(ResourceManagerDownRmEvent::createNew(),
                         "Send QVR_RESOURCE_MGR_DOWN_EVENT to all registered processes.\n");
    // The process ends at once: the event goes out first, or fails once.
    std::vector<SchedulerRegistration*> registered;
    const char* label = "void ResMgrDaemon::signalShutdown(const char*)";
    _scheduler_registrations.lock(label);
    SchedulerRegistrationManager::cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = _scheduler_registrations.getFirstSchedulerRegistration(cursor); r != nullptr;
         r = _scheduler_registrations.getNextSchedulerRegistration(cursor)) {
        r->get_ref(label);
        registered.push_back(r);
    }
    _scheduler_registrations.unlock(label);
    for (SchedulerRegistration* r : registered) {
        r->drainEvents();
        r->rel_ref(label);
    }
    exit(0);
}

void ResMgrDaemon::announceToSchedulers(RmEvent* event, const char* line) {
    const char* label = "void ResMgrDaemon::announceToSchedulers(RmEvent*, const char*)";
    _scheduler_registrations.lock(label);
    _scheduler_registrations.queueEvent(event);
    _scheduler_registrations.unlock(label);
    // Once queued: a registration seen after the line does not get it.
    dprintfx(D_FULLDEBUG, "%s", line);
}

void ResMgrDaemon::handleSigquit() { signalShutdown("Killed by SIGQUIT\n"); }
void ResMgrDaemon::handleSigint() { signalShutdown("Killed by SIGINT\n"); }
void ResMgrDaemon::handleSigterm() { signalShutdown("Killed by SIGTERM\n"); }

void ResMgrDaemon::handleSighup() {
    dprintfx(D_ALWAYS, "Killed by SIGHUP\n");
    reconfig();
}

void ResMgrDaemon::startResourceManagerConnectionThread() {
    resdCollectorStreamListenInfo.setPort(netprocessStreamPort());
    resdCollectorStreamListenInfo.setService(ResourceManagerService);
    if (startStreamConnectionThread(&resdCollectorStreamListenInfo) != 0) {
        // No thread will report an open: nothing would release the
        // handshake.
        dprintfx(D_ALWAYS, "%s: The stream listener's thread could not be started.\n", myName());
        exit(1);
    }
}

void ResMgrDaemon::startThreads() {
    const char* label = "virtual void ResMgrDaemon::startThreads()";
    // Held shared once: the write lock below is granted only once the
    // listener has reported its open (handleOpenReturn).
    listening_count = new Semaphore(0, 1);
    dprintfx(D_LOCK,
             "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  "
             "Current state is %s, %d shared locks\n",
             label, 1, listening_count->state(), listening_count->reader_count());
    startResourceManagerConnectionThread();
    listening_count->p();
    listening_count->v();
    // A failed open ends the process on the listener's thread: no notice.
    if (open_failed.load()) return;

    Machine* me = localMachine();
    if (me != nullptr) me->queueStreamMaster(new RESDnotifyTxOut());
    Thread::synchronize();
    announceToSchedulers(ResourceManagerUpRmEvent::createNew(),
                         "Send QVR_RESOURCE_MGR_UP_EVENT to all registered processes.\n");
}

void ResMgrDaemon::handleOpenReturn(int rc) {
    if (rc != 0) {
        open_failed.store(true);
        dprintfx(D_ALWAYS, "%s: The stream listener cannot open port %d: %s\n", myName(),
                 netprocessStreamPort(), rc > 0 ? strerror(rc) : "unknown error");
    }
    if (listening_count != nullptr && listening_count->reader_count() > 0) listening_count->v();
    if (rc != 0) exit(1);
}

void ResMgrDaemon::exit(int rc) {
    RASModule* ras = RASModule::getDefRASModule();
    if (ras != nullptr) {
        ras->finalize();
        ras->rel_ref();
    }
    QvNetProcess::exit(rc);
}
