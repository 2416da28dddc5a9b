// How the region manager starts serving and how it ends: its signals, the
// listeners with their start-up barrier, the notices and the orderly end.
#include <signal.h>
#include <string.h>

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrInfoOutboundTransAction.h"
#include "RegMgrNotifyOutboundTransAction.h"
#include "RegMgrnotifyRESDOutboundTransaction.h"
#include "config/QvMachine.h"
#include "fwork/DaemonNames.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"

namespace {
// The stream listener, the Unix listener and the heartbeat listener.
const int LISTENERS = 3;
}  // namespace

void RegMgrDaemon::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    registerSignal(SIGTERM);
    registerSignal(SIGQUIT);
    registerSignal(SIGUSR2);
    // With SIGPIPE ignored, a write to a connection the peer has closed returns an error instead
    // of ending the daemon.
    Thread::ignore_signal(SIGPIPE);
}

void RegMgrDaemon::signalShutdown(const char* line) {
    dprintfx(D_ALWAYS, "%s", line);
    // This is the member exit, not the C library's, so the RAS module is finalised first.
    exit(0);
}

void RegMgrDaemon::handleSigquit() { signalShutdown("Killed by SIGQUIT\n"); }
void RegMgrDaemon::handleSigint() { signalShutdown("Killed by SIGINT\n"); }
void RegMgrDaemon::handleSigterm() { signalShutdown("Killed by SIGTERM\n"); }

void RegMgrDaemon::handleSighup() {
    dprintfx(D_ALWAYS, "Signalled by SIGHUP\n");
    // The reread takes and releases the configuration lock itself; the dump after it shows the
    // settings now in force.
    reconfig();
    printConfig();
}

void RegMgrDaemon::handleSigusr2() {
    const char* banner = "~*~*~*~*~*~*~*~*~*~ SIGUSR2 ~*~*~*~*~*~*~*~*~*~*\n";
    dprintfx(D_ALWAYS, "%s", banner);
    printConfig();
    RegMgrAdapter::dumpAdapterStatusPath();
    dumpSubnets();
    dumpRegionMachineNames();
    QvNetProcess::handleSigusr2();
    dprintfx(D_ALWAYS, "%s", banner);
}

void RegMgrDaemon::startRegionalManagerConnectionThread() {
    regionalManagerStreamListenInfo.setPort(netprocessStreamPort());
    regionalManagerStreamListenInfo.setService(RegionalManagerService);
    if (startStreamConnectionThread(&regionalManagerStreamListenInfo) != 0) {
        // No thread will report an open: the barrier would never open.
        dprintfx(D_ALWAYS, "%s: The stream listener's thread could not be started.\n", myName());
        exit(1);
    }
}

void RegMgrDaemon::startUnixConnectionThread() {
    unix_listen_info.setPath(netprocessUnixPath());
    if (startStreamConnectionThread(&unix_listen_info) != 0) {
        dprintfx(D_ALWAYS, "%s: The Unix stream listener's thread could not be started.\n", myName());
        exit(1);
    }
}

void RegMgrDaemon::startThreads() {
    const char* label = "virtual void RegMgrDaemon::startThreads()";
    // Starts as held by three readers, one per listener. It must exist before the first listener
    // starts, because handleOpenReturn releases a share of it. Each reported open lowers the
    // count, 3 to 2 to 1 to 0, and only then is the exclusive request below granted.
    listening_count = new Semaphore(0, LISTENERS);
    dprintfx(D_LOCK,
             "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  "
             "Current state is %s, %d shared locks\n",
             label, LISTENERS, listening_count->state(), listening_count->reader_count());
    startRegionalManagerConnectionThread();
    startUnixConnectionThread();
    startHeartbeatListener();
    // Granted once every listener has reported its open.
    listening_count->p();
    // The exclusive hold protects nothing; gaining it was the wait, so it is given back at once.
    listening_count->v();
    // A failed open ends the process on the listener's thread: no notice.
    if (open_failed.load()) return;

    // Notices go out only after every listener is open, so a daemon that reacts to one by
    // connecting finds the sockets ready.
    startHeartbeatThreads();
    sendNotices();
    printConfig();
}

// Runs at start-up and again on each reread. Without a local machine record the master's notice is
// left out, while the two to the resource manager are still queued.
void RegMgrDaemon::sendNotices() {
    QvMachine* me = getmyQvMachine();
    if (me != nullptr) me->queueStreamMaster(new RegMgrNotifyOutboundTransAction());
    queueResourceManager(new RegMgrnotifyRESDOutboundTransaction());
    queueResourceManager(new RegMgrInfoOutboundTransAction());
}

void RegMgrDaemon::updateRegionInfo() {
    const char* label = "void RegMgrDaemon::updateRegionInfo()";
    dprintfx(D_JOB, "Enter %s\n", label);
    dprintfx(D_JOB, "%s: Sending region manager info to resource manager daemon.\n", label);
    queueResourceManager(new RegMgrInfoOutboundTransAction());
    dprintfx(D_JOB, "Leave %s\n", label);
}

// The failure flag is stored before the share is released. Otherwise startThreads, woken by the
// last release, could read it as false and send notices for a daemon that is about to end.
void RegMgrDaemon::handleOpenReturn(int rc) {
    if (rc != 0) {
        open_failed.store(true);
        dprintfx(D_ALWAYS, "%s: A listener cannot open its socket: %s\n", myName(),
                 rc > 0 ? strerror(rc) : "unknown error");
    }
    // Shares are released only while some are left, so an open reported after the barrier has
    // emptied does not release a lock nobody holds.
    if (listening_count != nullptr && listening_count->reader_count() > 0) listening_count->v();
    if (rc != 0) exit(1);
}

// The RAS work has to come first because the framework's exit does not return. There is no module
// when neither a RAS nor a log directory was set; otherwise the reference given up here is the one
// the default slot took.
void RegMgrDaemon::exit(int rc) {
    RASModule* ras = RASModule::getDefRASModule();
    if (ras != nullptr) {
        ras->finalize();
        ras->rel_ref();
    }
    QvNetProcess::exit(rc);
}
