// The manager of the process's timers. This base is the single-threaded one:
// no lock, and timers fire only when the dispatcher calls Timer::postExpired.
// The library's threaded manager (the default) overrides the hooks with a
// lock and a timer thread that posts the timers as they run out.
#ifndef QV_THREAD_TIMER_MGR_H
#define QV_THREAD_TIMER_MGR_H

class SynchronizationEvent;

class TimerMgr {
public:
    TimerMgr() : did_init(0) {}
    virtual ~TimerMgr() {}

    virtual void init() {}
    virtual void lock() {}
    virtual void unlock() {}
    // A timer changed: the next select waits no longer than window_time.
    virtual void ready();
    // Timer::tod = the time of day now.
    virtual void refetchTod();
    // Called by Timer::cancel with the event of a timer it disarmed.
    virtual void cancelPost(SynchronizationEvent*) {}
    // True when a thread of the manager posts the timers; false when the
    // dispatcher does (postExpired).
    virtual bool threaded() const { return false; }

protected:
    int did_init;
};

#endif
