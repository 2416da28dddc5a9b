// The one signal thread of a threaded process. start() blocks the
// asynchronous signals in the calling thread (every framework thread is
// created with them blocked) and starts a thread that receives them all. It
// runs nothing itself: for each signal it starts a thread without the
// configuration lock that calls
// - the handler given to Thread::register_signal_handler (SIGCHLD: the
//   process manager), else
// - the hook of a signal routed with registerSignal (see SignalHooks.h), else
// - the signal's default action: the process ends, stops or goes on as it
//   would without the framework.
// SIGPIPE is ignored. Call start on the main thread before it starts other
// threads, once.
#ifndef QV_THREAD_SIGNAL_THREAD_H
#define QV_THREAD_SIGNAL_THREAD_H

#include <signal.h>

class SignalHooks;

class SignalThread {
public:
    // Returns the signal thread's number, or the negative result of
    // Thread::start; a second call returns -1 and changes nothing.
    static int start(SignalHooks* hooks);
    // Routes sig to its hook (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
    // SIGUSR2, SIGCONT, SIGTSTP). Returns 0, -1 for any other signal.
    static int registerSignal(int sig);
    static bool running();

    // The signals the signal thread receives.
    static void asyncSignals(sigset_t* set);
};

#endif
