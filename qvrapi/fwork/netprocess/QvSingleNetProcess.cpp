/*
 * Runs a QvNetProcess without sender threads, delivering queued transactions in the calling
 * thread. main() goes through the start sequence under the configuration read lock, and signals
 * arrive through a static handler that forwards them to the current process object.
 */
#include "fwork/QvSingleNetProcess.h"

#include <signal.h>

#include "fwork/MachineQueue.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

QvSingleNetProcess::QvSingleNetProcess(int flag) : QvNetProcess(flag) {
    // No sender threads: a queued transaction is delivered before queueing
    // returns.
    MachineQueue::setDeliverInCaller(true);
}

// The delivery mode is set on MachineQueue as a whole, so it is switched back when this object
// goes.
QvSingleNetProcess::~QvSingleNetProcess() { MachineQueue::setDeliverInCaller(false); }

int QvSingleNetProcess::main(int argc, char** argv) {
    const char* label = "virtual int QvSingleNetProcess::main(int, char**)";
    SemaphoreConfig::lockConfigRead(label);
    int rc = initialize(argc, argv);
    // A failed initialize() skips the remaining steps, but the lock is still released and its code
    // returned.
    if (rc == 0) {
        config();
        init_printer(0);
        init_userid();
        set_sigs();
        startThreads();
    }
    SemaphoreConfig::unlockConfig(label);
    return rc;
}

void QvSingleNetProcess::set_sigs() {
    Thread::register_signal_handler(SIGHUP, handleSignal);
    Thread::register_signal_handler(SIGINT, handleSignal);
    Thread::register_signal_handler(SIGQUIT, handleSignal);
    Thread::register_signal_handler(SIGTERM, handleSignal);
    Thread::ignore_signal(SIGPIPE);
}

int QvSingleNetProcess::enableStreamConnection(ListenInfo* info) {
    // Returns -1 when there is no listener to serve.
    return info != nullptr ? info->serveOnLoop() : -1;
}

void QvSingleNetProcess::handleSignal(int sig) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    // A signal may arrive when no process object exists; it is then dropped.
    if (process == nullptr) return;
    switch (sig) {
    case SIGHUP: process->handleSighup(); break;
    case SIGINT: process->handleSigint(); break;
    case SIGQUIT: process->handleSigquit(); break;
    case SIGTERM: process->handleSigterm(); break;
    case SIGUSR1: process->handleSigusr1(); break;
    case SIGUSR2: process->handleSigusr2(); break;
    case SIGCONT: process->handleSigcont(); break;
    case SIGTSTP: process->handleSigtstp(); break;
    case SIGPIPE: process->handleSigpipe(); break;
    default: break;
    }
}
