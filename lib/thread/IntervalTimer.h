// Runs an action periodically: a subclass overrides IntervalAction and sets
// the period with update_interval(ms); 0 stops it. Each timer has a tick
// thread of its own, started with the first nonzero interval; every action
// runs on it as a controlled thread holding the configuration lock shared
// (and, when lock_needed() is 1, the timer's own lock), one action at a time.
// The next period starts when an action ends. Between actions the thread holds
// neither lock. The destructor stops the timer and waits for a running
// action; a subclass whose action uses its own members stops the timer
// (update_interval(0), wait_till_inactive()) in its own destructor first.
// Any thread may call the members, the action itself included; only the
// destructor must not run on the timer's own tick thread.
#ifndef QV_THREAD_INTERVAL_TIMER_H
#define QV_THREAD_INTERVAL_TIMER_H

#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"

// An action object an IntervalTimer may own instead of being subclassed.
class IntervalCallback {
public:
    virtual ~IntervalCallback() {}
    virtual void run() = 0;
};

class IntervalTimer : public SynchronizationEvent {
public:
    // Takes ownership of `callback` (may be null); the default IntervalAction
    // runs it.
    explicit IntervalTimer(IntervalCallback* callback = nullptr);
    ~IntervalTimer() override;

    // Sets the period in milliseconds and starts counting it anew; 0 (or
    // less) stops the timer. Returns 0, or the negative result of starting
    // the tick thread.
    int update_interval(int ms);
    int getInterval();
    // Runs the action at once (after a running one ends) and counts the
    // period from its end. Does nothing while the timer is stopped.
    void wakeup();
    // Returns once no action runs; at once when called from the action.
    void wait_till_inactive();

    virtual void IntervalAction();
    virtual int lock_needed() { return 0; }

    // Wakes the tick thread: releases the "interval timer synch" lock,
    // traced (record kind 18).
    void post_ready() override;

protected:
    // "interval timer lock": held around the action when lock_needed().
    Semaphore timer_lock;

private:
    enum ThreadState { NO_THREAD, STARTING, RUNNING, EXITED };
    static void tickThread(void* self);
    void tick();
    int startThread();

    Mutex state_mtx;        // guards the members below
    Condition state_cnd;    // broadcast when an action ends or the thread changes state
    int interval = 0;
    int active = 0;         // an action runs
    int wake_pending = 0;
    int stopping = 0;
    int thread_state = NO_THREAD;
    int tick_thread_id = -1;
    IntervalCallback* callback;

    // Destroyed in this order: synch, then timer (disarmed), then timer_lock.
    Timer timer;
    Semaphore synch;  // "interval timer synch": the tick thread waits on it
};

#endif
