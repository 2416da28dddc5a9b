#include "thread/IntervalTimer.h"

#include "thread/Env.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

namespace {

const char* const SYNCH_LOCK_NAME = "interval timer synch";
const char* const TIMER_LOCK_NAME = "interval timer lock";
const int SYNCH_RELEASE_KIND = 18;

}  // namespace

IntervalTimer::IntervalTimer(IntervalCallback* cb)
    : timer_lock(1, 0, Semaphore::SEM_DEFAULT),
      state_cnd(state_mtx),
      callback(cb),
      synch(0, 0, Semaphore::SEM_DEFAULT) {
    // Each expiry is taken on the tick thread, which the Env hears of.
    timer.announced = true;
}

IntervalTimer::~IntervalTimer() {
    update_interval(0);
    wait_till_inactive();
    state_mtx.lock();
    delete callback;
    callback = nullptr;
    stopping = 1;
    state_mtx.unlock();
    unlockTraced(synch, __PRETTY_FUNCTION__, __LINE__, SYNCH_LOCK_NAME, SYNCH_RELEASE_KIND);
    // The tick thread wakes on that release and leaves; the synch lock and
    // the state it reads must outlive it.
    state_mtx.lock();
    while (thread_state == STARTING || thread_state == RUNNING) state_cnd.wait();
    state_mtx.unlock();
    // The members go next: synch, then the timer (disarmed by update_interval
    // already), then timer_lock.
}

void IntervalTimer::post_ready() {
    unlockTraced(synch, __PRETTY_FUNCTION__, __LINE__, SYNCH_LOCK_NAME, SYNCH_RELEASE_KIND);
}

int IntervalTimer::update_interval(int ms) {
    if (ms < 0) ms = 0;
    int rc = 0;
    state_mtx.lock();
    interval = ms;
    // A wakeup asked before a stop must not run once the timer is stopped.
    if (ms == 0) wake_pending = 0;
    // The tick thread ignores the post of a cancelled timer.
    timer.cancel();
    if (ms > 0 && !stopping) {
        // While an action runs, the tick arms the timer when it ends.
        if (!active) timer.enable(ms, this);
        if (thread_state == NO_THREAD || thread_state == EXITED) rc = startThread();
    }
    state_mtx.unlock();
    return rc;
}

int IntervalTimer::getInterval() {
    state_mtx.lock();
    int ms = interval;
    state_mtx.unlock();
    return ms;
}

// Caller holds state_mtx.
int IntervalTimer::startThread() {
    thread_state = STARTING;
    int rc = Thread::start(Thread::default_attrs, &IntervalTimer::tickThread, this,
                           Thread::CONTROLLED_THREAD | Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "IntervalTimer::tickThread");
    if (rc < 0) {
        thread_state = NO_THREAD;
        state_cnd.broadcast();
        return rc;
    }
    return 0;
}

void IntervalTimer::wakeup() {
    state_mtx.lock();
    bool on = interval > 0 && !stopping;
    if (on) wake_pending = 1;
    state_mtx.unlock();
    if (on) post_ready();
}

void IntervalTimer::wait_till_inactive() {
    state_mtx.lock();
    if (tick_thread_id != Thread::currentThreadId()) {
        while (active || thread_state == STARTING) state_cnd.wait();
    }
    state_mtx.unlock();
}

void IntervalTimer::IntervalAction() {
    if (callback) callback->run();
}

void IntervalTimer::tickThread(void* self) { static_cast<IntervalTimer*>(self)->tick(); }

void IntervalTimer::tick() {
    state_mtx.lock();
    thread_state = RUNNING;
    tick_thread_id = Thread::currentThreadId();
    state_cnd.broadcast();
    state_mtx.unlock();

    for (;;) {
        synch.p();  // posted by the timer, wakeup, a cancel or the destructor

        state_mtx.lock();
        if (stopping) {
            thread_state = EXITED;
            state_cnd.broadcast();
            state_mtx.unlock();
            return;
        }
        bool due = wake_pending || (interval > 0 && timer.state() == Timer::TIMER_EXPIRED);
        if (!due) {
            state_mtx.unlock();
            continue;
        }
        wake_pending = 0;
        active = 1;
        // The action is announced before the expiry is taken, so the Env
        // never sees a moment with neither.
        Env& env = Env::current();
        env.timerWorkBegins();
        timer.cancel();  // the expiry is used up; a wakeup moves the next one
        state_mtx.unlock();

        SemaphoreConfig::lockConfigRead(__PRETTY_FUNCTION__, __LINE__);
        if (lock_needed()) writeLockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, TIMER_LOCK_NAME);
        IntervalAction();
        if (lock_needed()) unlockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, TIMER_LOCK_NAME);
        SemaphoreConfig::unlockConfig(__PRETTY_FUNCTION__, __LINE__);

        state_mtx.lock();
        active = 0;
        if (interval > 0 && !stopping) timer.enable(interval, this);
        state_cnd.broadcast();
        state_mtx.unlock();
        env.timerWorkEnds();
    }
}
