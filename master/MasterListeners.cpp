// The master's listeners and the start-up gate: startThreads opens the
// stream and datagram listeners (and, configured from a database, the
// configuration listener) and waits until each has reported its open
// through handleOpenReturn. A listener that cannot open its port still
// releases its hold, and the master then shuts down with status 1.
#include <string.h>

#include "Master.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "fwork/DaemonNames.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void Master::startThreads() {
    const char* label = "virtual void Master::startThreads()";
    std::shared_ptr<const Configuration> config = configuration();
    bool from_db = config && (config->master()._flags & MasterConfigData::SOURCE_IS_DB);
    int listeners = from_db ? 3 : 2;
    listening_count = new Semaphore(0, listeners);
    dprintfx(D_LOCK,
             "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  "
             "Current state is %s, %d shared locks\n",
             label, listeners, listening_count->state(), listening_count->reader_count());
    // A listener whose thread did not start never reports: its hold is
    // released here, and the master cannot serve without it.
    if (startStreamConnectionThread() != 0) {
        dprintfx(D_ALWAYS, "%s: The stream listener's thread could not be started.\n", myName());
        handleOpenReturn(-1);
    }
    if (startDgramConnectionThread() != 0) {
        dprintfx(D_ALWAYS, "%s: The datagram listener's thread could not be started.\n", myName());
        handleOpenReturn(-1);
    }
    if (from_db) {
        startConfigConnectionThread();
        startGetConfigFromDBThread();
    }
    listening_count->p();
    listening_count->v();
    if (RESD_state == 2) theScheddHostTimer.update_interval(5000);
    moveDaemons();
    // Each watcher begins by taking the configuration lock shared. A signal
    // hook that waits for it exclusively (SIGTERM during start-up) holds
    // them back while this thread holds it shared and waits for them, so it
    // is given up for the wait.
    SemaphoreConfig::unlockConfig(label);
    Thread::synchronize();
    SemaphoreConfig::lockConfigRead(label);
    if (RESD_state == 2) theScheddHostTimer.wakeup();
}

void Master::startConfigConnectionThread() {
    int port;
    if (QvConfig::this_cluster != nullptr) {
        port = masterConfigPort();
    } else {
        port = QvCluster::getServicePort(MasterConfigService, 1);
        if (port < 0) port = 9601;
    }
    configStreamListenInfo.setPort(port);
    configStreamListenInfo.setService(MasterConfigService);
    if (startStreamConnectionThread(&configStreamListenInfo) != 0) {
        dprintfx(D_ALWAYS, "%s: The configuration listener's thread could not be started.\n",
                 myName());
        handleOpenReturn(-1);
    }
}

void Master::handleOpenReturn(int rc) {
    if (rc != 0)
        dprintfx(D_ALWAYS, "%s: A listener cannot open its port: %s\n", myName(),
                 rc > 0 ? strerror(rc) : "its thread did not start");
    if (listening_count != nullptr && listening_count->reader_count() > 0) listening_count->v();
    if (rc != 0) fatalShutdown();
}

void Master::wakeUpListenSockets() {
    QvNetProcess::wakeUpListenSockets();
    configStreamListenInfo.wakeUpListenThread();
}

void Master::waitForListenSockets() {
    QvNetProcess::waitForListenSockets();
    configStreamListenInfo.waitTillInactive();
}
