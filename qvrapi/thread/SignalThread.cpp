/*
 * Receives the process's asynchronous signals on one dedicated thread and normally runs the code
 * for each on a newly started thread. start blocks the signals and launches signalThread, which
 * waits in sigwait and passes what it gets to deliver. There a registered handler comes first,
 * then the hook object for signals given to registerSignal, then the default action. The hook of a
 * terminating signal runs with the configuration lock held for write, unless such a shutdown is
 * already under way.
 */
#include "thread/SignalThread.h"

#include <stdint.h>

#include <atomic>

#include "SignalTable.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalHooks.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

std::atomic<bool> is_running{false};
std::atomic<SignalHooks*> the_hooks{nullptr};
std::atomic<int> routed[NSIG];
// Set from the arrival of a terminating signal until its hook, called with
// the configuration lock, returns.
std::atomic<int> shutdown_running{0};

// Added to the signal number so that both fit in one thread argument: SIGTERM, 15, becomes 0x10f,
// and hookThread splits it again with the 0xff mask.
const int HOOK_WITH_LOCK = 0x100;

bool isShutdownSignal(int sig) { return sig == SIGTERM || sig == SIGQUIT || sig == SIGINT; }

// The cases must match callHook's, and registerSignal relies on them to keep its array index in
// range.
bool hasHook(int sig) {
    switch (sig) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGTERM:
    case SIGUSR1: case SIGUSR2: case SIGCONT: case SIGTSTP:
        return true;
    default:
        return false;
    }
}

void callHook(SignalHooks* hooks, int sig) {
    switch (sig) {
    case SIGHUP: hooks->handleSighup(); break;
    case SIGINT: hooks->handleSigint(); break;
    case SIGQUIT: hooks->handleSigquit(); break;
    case SIGTERM: hooks->handleSigterm(); break;
    case SIGUSR1: hooks->handleSigusr1(); break;
    case SIGUSR2: hooks->handleSigusr2(); break;
    case SIGCONT: hooks->handleSigcont(); break;
    case SIGTSTP: hooks->handleSigtstp(); break;
    default: break;
    }
}

void hookThread(void* arg) {
    int word = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    int sig = word & 0xff;
    bool with_lock = (word & HOOK_WITH_LOCK) != 0;
    if (with_lock) SemaphoreConfig::lockConfigWrite(__PRETTY_FUNCTION__, __LINE__);
    callHook(the_hooks.load(), sig);
    if (with_lock) {
        SemaphoreConfig::unlockConfig(__PRETTY_FUNCTION__, __LINE__);
        // Cleared only by the hook that held the lock; the unlocked hook of a second signal leaves
        // the mark alone.
        shutdown_running.store(0);
    }
}

void handlerThread(void* arg) {
    int sig = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    SignalHandler h = SignalTable::handler(sig);
    if (h) h(sig);
}

void* argOf(int word) { return reinterpret_cast<void*>(static_cast<intptr_t>(word)); }

// What the signal would have done without the framework.
void defaultAction(int sig) {
    switch (sig) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
        return;
    case SIGTSTP: case SIGTTIN: case SIGTTOU:
        // SIGTSTP itself is blocked here, while SIGSTOP cannot be blocked, so the process does
        // stop.
        raise(SIGSTOP);
        return;
    default: {
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        // raise sends to the calling thread, so the signal must be unblocked here for its default
        // action to happen before raise returns.
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);  // reached only when the default ignores it
    }
    }
}

// Handlers and hooks get a thread without the startup lock, so one that waits, or takes the lock
// for write, does not keep signalThread from receiving the next signal.
void deliver(int sig) {
    if (SignalTable::handler(sig)) {
        Thread::start(Thread::default_attrs, handlerThread, argOf(sig), Thread::NO_CONFIG_LOCK_AT_STARTUP,
                      "SignalThread::handlerThread");
        return;
    }
    SignalHooks* hooks = the_hooks.load();
    if (!hooks || !routed[sig].load()) {
        defaultAction(sig);
        return;
    }
    if (!isShutdownSignal(sig)) {
        Thread::start(Thread::default_attrs, hookThread, argOf(sig), Thread::NO_CONFIG_LOCK_AT_STARTUP,
                      "SignalThread::hookThread");
        return;
    }
    // A second terminating signal during a shutdown: the hook at once,
    // without waiting for the lock the first one holds.
    bool first = shutdown_running.exchange(1) == 0;
    int word = first ? (sig | HOOK_WITH_LOCK) : sig;
    int rc = Thread::start(Thread::default_attrs, hookThread, argOf(word), Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "SignalThread::hookThread");
    if (rc < 0) {
        // No thread to run it on: the process must still be able to end.
        if (first) shutdown_running.store(0);
        dprintfx(D_ALWAYS, "Signal %d: no thread could be started for its hook; it runs on the signal thread.\n",
                 sig);
        callHook(hooks, sig);
    }
}

void signalThread(void*) {
    sigset_t set;
    SignalThread::asyncSignals(&set);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        deliver(sig);
    }
}

}  // namespace

void SignalThread::asyncSignals(sigset_t* set) {
    sigemptyset(set);
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                           SIGALRM, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGURG};
    for (int sig : signals) sigaddset(set, sig);
}

bool SignalThread::running() { return is_running.load(); }

int SignalThread::registerSignal(int sig) {
    if (!hasHook(sig)) return -1;
    routed[sig].store(1);
    return 0;
}

int SignalThread::start(SignalHooks* hooks) {
    bool was = false;
    if (!is_running.compare_exchange_strong(was, true)) return -1;
    the_hooks.store(hooks);
    Thread::ignore_signal(SIGPIPE);
    sigset_t set, old;
    asyncSignals(&set);
    // The caller keeps these blocked after a successful start: the kernel may give a process-wide
    // signal to any thread that has it unblocked, and sigwait would then miss it.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    int rc = Thread::start(Thread::default_attrs, signalThread, nullptr, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "SignalThread::signalThread");
    if (rc < 0) {
        // Undone together with is_running, so a later start can try again.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        is_running.store(false);
    }
    return rc;
}
