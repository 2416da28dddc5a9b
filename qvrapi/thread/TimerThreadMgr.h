// The timer manager of a threaded process (the default): a recursive lock,
// so that an event posted by the timer thread may arm or cancel timers, and a
// timer thread that posts each timer as it runs out. Timers are posted with
// the lock held, which is what lets Timer::cancel promise that no post of the
// timer is under way once it returns.
#ifndef QV_QVRAPI_TIMER_THREAD_MGR_H
#define QV_QVRAPI_TIMER_THREAD_MGR_H

#include <pthread.h>

#include "thread/TimerMgr.h"

class TimerThreadMgr : public TimerMgr {
public:
    TimerThreadMgr();
    ~TimerThreadMgr() override;

    // Starts the timer thread once.
    void init() override;
    void lock() override;
    void unlock() override;
    // Wakes the timer thread to look at the timers again. Under the lock.
    void ready() override;
    // The disarmed timer's waiter is woken: its event is posted.
    void cancelPost(SynchronizationEvent* sync) override;
    bool threaded() const override { return true; }

private:
    static void timerThread(void* self);
    void serve();

    pthread_mutex_t mtx;
    pthread_cond_t cnd;
};

#endif
