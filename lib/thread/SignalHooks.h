// The signal hooks of a threaded process object (QvNetProcess implements
// them): the signal thread calls the hook of each signal routed to it with
// SignalThread::registerSignal, on a thread started for that delivery. Hooks
// left alone do nothing. The hooks object must outlive the signal thread.
#ifndef QV_THREAD_SIGNAL_HOOKS_H
#define QV_THREAD_SIGNAL_HOOKS_H

class SignalHooks {
public:
    virtual ~SignalHooks() {}

    // Called without the configuration lock: it takes the lock itself.
    virtual void handleSighup() {}
    // The shutdown hooks: called holding the configuration lock for write,
    // except when a shutdown hook is already running or waiting for the
    // lock; then the hook is called at once without the lock, so that a
    // second signal ends the process at once.
    virtual void handleSigterm() {}
    virtual void handleSigquit() {}
    virtual void handleSigint() {}
    // Called without any lock.
    virtual void handleSigusr1() {}
    virtual void handleSigusr2() {}
    virtual void handleSigcont() {}
    virtual void handleSigtstp() {}
};

#endif
