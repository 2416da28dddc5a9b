/*
 * Runs timers on a dedicated thread that posts what is due and then sleeps until the next expiry
 * or a signal. One mutex covers the timer list, the start-up flag and the sleep, so a timer armed
 * between the check and the wait cannot be missed.
 */
#include "TimerThreadMgr.h"

#include "thread/Env.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Thread.h"
#include "thread/Timer.h"

TimerThreadMgr::TimerThreadMgr() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mtx, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_condattr_t cattr;
    pthread_condattr_init(&cattr);
    // Expiry times are computed from the monotonic clock, so the wait must measure against the
    // same one.
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    pthread_cond_init(&cnd, &cattr);
    pthread_condattr_destroy(&cattr);
}

TimerThreadMgr::~TimerThreadMgr() {
    pthread_cond_destroy(&cnd);
    pthread_mutex_destroy(&mtx);
}

void TimerThreadMgr::init() {
    pthread_mutex_lock(&mtx);
    if (!did_init) {
        // The new thread blocks on the mutex in serve() until init releases it. A start number of
        // 0 or more counts as success.
        int rc = Thread::start(Thread::default_attrs, &TimerThreadMgr::timerThread, this,
                               Thread::NO_CONFIG_LOCK_AT_STARTUP, "TimerThreadMgr::timerThread");
        // A failure is logged by start; the next timer armed tries again.
        did_init = rc >= 0;
    }
    pthread_mutex_unlock(&mtx);
}

void TimerThreadMgr::lock() { pthread_mutex_lock(&mtx); }
void TimerThreadMgr::unlock() { pthread_mutex_unlock(&mtx); }

void TimerThreadMgr::ready() {
    TimerMgr::ready();
    pthread_cond_signal(&cnd);
}

void TimerThreadMgr::cancelPost(SynchronizationEvent* sync) {
    if (sync) sync->post_ready();
}

void TimerThreadMgr::timerThread(void* self) { static_cast<TimerThreadMgr*>(self)->serve(); }

void TimerThreadMgr::serve() {
    pthread_mutex_lock(&mtx);
    for (;;) {
        refetchTod();
        timespec due;
        bool armed = Timer::postDue(&due);
        // The wait gives up the mutex, which is how other threads get to arm and cancel timers.
        Env::current().waitTimed(&cnd, &mtx, armed ? &due : nullptr);
    }
}
