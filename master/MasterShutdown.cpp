// How the master reacts to signals, rereads its configuration and ends:
// one orderly shutdown however many ask for it (status 0 for a signal or
// the control command, 1 for a fatal condition), an immediate exit, and a
// restart by re-executing its program.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Master.h"
#include "fwork/DaemonNames.h"
#include "thread/Env.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/NotImplemented.h"
#include "util/Printer.h"
#include "util/RASModule.h"
#include "util/StoreFiles.h"

namespace {
// Ends the process now, with what was written so far flushed.
[[noreturn]] void endNow(int rc) {
    fflush(nullptr);
    _exit(rc);
}
}  // namespace

void Master::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    registerSignal(SIGUSR2);
    Thread::ignore_signal(SIGPIPE);
}

void Master::handleSighup() {
    const char* label = "virtual void Master::handleSighup()";
    dprintfx(D_ALWAYS, "Received SIGHUP. Rereading configuration files...\n");
    SemaphoreConfig::lockConfigRead(label);
    reconfigCmd();
    SemaphoreConfig::unlockConfig(label);
}

void Master::handleSigquit() {
    dprintfx(D_ALWAYS, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigterm() {
    dprintfx(D_ALWAYS, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigint() {
    dprintfx(D_ALWAYS, "Received SIGINT. Killing and restarting all daemons...\n");
    int rc = Thread::start(Thread::default_attrs, sigintShutdownRestart, this, Thread::CONTROLLED_THREAD,
                           nullptr);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new shutdown-restart thread. rc = %d\n", rc);
        endNow(1);
    }
}

void Master::sigintShutdownRestart(void* arg) {
    Master* master = static_cast<Master*>(arg);
    master->modifyTCPreuse();
    master->terminateDaemons();
    master->restoreTCPreuse();
    master->terminateUserProcesses();
    master->moveDaemons();
}

void Master::reconfigCmd() {
    const char* label = "void Master::reconfigCmd()";
    reconfig_count++;
    if ((MachineType.load() & ALTERNATE_CM) && CM_state == 2) exit_CM_state(0);
    if ((MachineType.load() & ALTERNATE_RESD) && RESD_state == 2) exit_RESD_state(0);
    if ((MachineType.load() & ALTERNATE_REGMGR) && RegMgr_state == 2) exit_RegMgr_state(0);
    showMessageSaveDir = 1;
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigWrite(label);
    init_params();
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigRead(label);
    moveDaemons();
    theScheddHostTimer.update_interval(RESD_state == 2 ? 5000 : 0);
}

void Master::shutdownCmd() {
    dprintfx(D_ALWAYS, "Master shutting down now.\n");
    sigShutdown();
}

void Master::sigShutdown() { beginShutdown(false); }

void Master::fatalShutdown() { beginShutdown(true); }

void Master::beginShutdown(bool fatal) {
    shutting_down_lock.p();
    bool already = shutting_down_state == SHUTDOWN_ACTIVE;
    if (!already) {
        shutting_down_state = SHUTDOWN_ACTIVE;
        shutdown_rc = 0;
    }
    // A fatal condition found while a shutdown runs still makes it fail.
    if (fatal) shutdown_rc = 1;
    shutting_down_lock.v();
    if (already) return;
    int rc = Thread::start(Thread::default_attrs, startShutdown, this, Thread::CONTROLLED_THREAD, nullptr);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new shutdown thread. rc = %d\n", rc);
        endNow(1);
    }
}

void Master::startShutdown(void* arg) {
    // The thread starts holding the configuration lock shared, which
    // shutdown gives up before it waits for the listeners.
    Master* master = static_cast<Master*>(arg);
    master->stopTimers();
    master->modifyTCPreuse();
    master->terminateDaemons();
    master->terminateUserProcesses();
    master->shutdown();
}

void Master::stopTimers() {
    theRestartTimer.update_interval(0);
    theCMRTimer.update_interval(0);
    theRESDRTimer.update_interval(0);
    theRegMgrRTimer.update_interval(0);
    theScheddHostTimer.update_interval(0);
}

void Master::shutdown() {
    const char* label = "virtual void Master::shutdown()";
    QvNetProcess::shutdown();
    wakeUpListenSockets();
    restoreTCPreuse();
    if (CM_state != 0 || RESD_state != 0 || RegMgr_state != 0) {
        RASModule* ras = RASModule::getDefRASModule();
        if (ras != nullptr) {
            ras->finalize();
            ras->rel_ref();
        }
    }
    SemaphoreConfig::unlockConfig(label);
    waitForListenSockets();
    // The status is decided and the process ends under the lock, never
    // released: an exit asked for meanwhile either comes first and ends
    // the process with 1, or waits and finds it ended.
    shutting_down_lock.p();
    int rc = shutdown_rc;
    dprintfx(D_ALWAYS, "%s: Exiting with status %d.\n", myName(), rc);
    Printer* printer = Printer::getDefPrinter();
    if (printer != nullptr) {
        if (rc != 0) printer->dumpLogsToFile();
        printer->disablePrint();
        printer->rel_ref();
    }
    endNow(rc);
}

Master::Shutdown_t Master::shuttingDown() {
    shutting_down_lock.pr();
    Shutdown_t state = shutting_down_state;
    shutting_down_lock.v();
    return state;
}

void Master::exit(int rc) {
    shutting_down_lock.p();
    if (shutting_down_state == SHUTDOWN_ACTIVE) {
        // Ends holding the lock, so the shutdown cannot end with its own
        // status meanwhile.
        dprintfx(D_ALWAYS, "Master::exit() called during shutdown, exiting immediately.\n");
        endNow(1);
    }
    shutting_down_state = SHUTDOWN_ACTIVE;
    shutdown_rc = rc;
    shutting_down_lock.v();
    shutdown();
}

int Master::shutdownRc() {
    shutting_down_lock.p();
    int rc = shutdown_rc;
    shutting_down_lock.v();
    return rc;
}

bool Master::shutdownActive() {
    shutting_down_lock.p();
    bool active = shutting_down_state == SHUTDOWN_ACTIVE;
    shutting_down_lock.v();
    return active;
}

void Master::restart_master() {
    shutting_down_lock.p();
    if (shutting_down_state == SHUTDOWN_ACTIVE) {
        shutting_down_lock.v();
        return;
    }
    shutting_down_state = SHUTDOWN_ACTIVE;
    shutting_down_lock.v();

    QvNetProcess::shutdown();
    modifyTCPreuse();
    terminateDaemons();
    restoreTCPreuse();
    terminateUserProcesses();

    const char* name = program_name.empty() ? myName() : program_name.c_str();
    char* const argv[] = {const_cast<char*>(name), const_cast<char*>("-r"), nullptr};
    EffectiveIdentity::setEuid(0);
    execv(MasterExec.c_str(), argv);
    int error = errno;
    EffectiveIdentity::unsetEuid();
    dprintfx(D_ALWAYS,
             "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Quiverstack will be "
             "terminated.\n",
             masterName, myHostName().c_str(), error);
    shutting_down_lock.p();
    shutting_down_state = SHUTDOWN_NOT_ACTIVE;
    shutting_down_lock.v();
    sigShutdown();
}

bool Master::flipTcpSwitch(char from, char to) {
    StoreFiles* files = Env::current().files();
    // Never through a link: the master writes it as root.
    int fd = files->open(TCP_REUSE_SWITCH, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n = files->read(fd, buffer, sizeof(buffer));
    bool flipped = false;
    if (n > 0 && buffer[0] == from) {
        flipped = files->pwrite(fd, &to, 1, 0) == 1;
        // A kernel setting takes the write at once and may refuse fsync.
        if (flipped) files->fsync(fd);
    }
    files->close(fd);
    return flipped;
}

void Master::modifyTCPreuse() {
    if (!tcp_reuse_env_var_set) return;
    if (flipTcpSwitch('0', '1')) tcp_reuse_setting_modified = true;
}

void Master::restoreTCPreuse() {
    if (!tcp_reuse_env_var_set || !tcp_reuse_setting_modified) return;
    flipTcpSwitch('1', '0');
    tcp_reuse_setting_modified = false;
}

