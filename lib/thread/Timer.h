// A one-shot timer: enable(ms, sync) posts `sync` (SynchronizationEvent::
// post_ready) once ms milliseconds have passed. The armed timers of the process
// are kept in one list ordered by expiry, guarded by the timer manager's lock
// (TimerMgr). In a threaded process the library's timer thread posts them; a
// single-threaded dispatcher installs a plain TimerMgr and calls postExpired
// between its selects. Expiry is measured on the monotonic clock of the
// process's Env (thread/Env.h), so setting the date neither fires nor holds
// back a timer, and a test moves the timers by moving its clock. The owner keeps `sync` alive
// while the timer is armed; the destructor disarms without posting.
#ifndef QV_THREAD_TIMER_H
#define QV_THREAD_TIMER_H

#include <sys/time.h>

#include <atomic>

class SynchronizationEvent;
class TimerMgr;

class Timer {
public:
    // state() values.
    enum {
        TIMER_IDLE = -1,    // never armed, or cancelled
        TIMER_EXPIRED = 0,  // ran out and posted
        TIMER_ARMED = 1,
    };

    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms (or re-arms) the timer. Returns 1 when armed, 0 when not (a
    // negative ms or no event). 0 ms posts at the next pass of the timers.
    int enable(int ms, SynchronizationEvent* sync);
    // Disarms an armed timer and returns 1; the manager's cancelPost then
    // sees the event (the threaded manager posts it, so a thread waiting for
    // the timer wakes and finds the state TIMER_IDLE). Returns 0 when the
    // timer was not armed. Once cancel returns, the timer thread is not
    // posting this timer.
    int cancel();
    int state() const { return flag.load(); }

    // Sleeps the calling thread for ms milliseconds of the Env's monotonic
    // clock (giving up the global control lock meanwhile). Returns 0.
    static int selectDelay(int ms);

    // Posts every timer that has run out and returns what the next select
    // waits for: the time left to the earliest armed timer, at most
    // default_time. For the single-threaded dispatcher.
    static struct timeval* postExpired();

    // The process's manager; until one is set, the threaded manager. Set it
    // once, before any timer is armed. The manager is not deleted.
    static TimerMgr* manager();
    static void setManager(TimerMgr* mgr);

    // The expiry of the earliest armed timer, on the Env's monotonic clock;
    // false when none is armed. Takes the manager's lock.
    static bool nextExpiry(struct timespec* due);

private:
    friend class TimerMgr;
    friend class TimerThreadMgr;
    friend class IntervalTimer;

    // The timers' shared state, under the manager's lock.
    static struct timeval window_time;   // the wait after ready()
    static struct timeval default_time;  // the longest wait of a select
    static struct timeval* select_timer; // what the next select waits for
    static struct timeval select_time;   // storage behind select_timer
    static struct timeval tod;           // time of day at the last pass
    static Timer* time_list;             // armed timers, earliest first

    // Posts the run-out timers; fills `next_due` with the earliest expiry
    // left. Returns false when no timer is armed. Caller holds the lock.
    static bool postDue(struct timespec* next_due);
    void unlink();
    // Under the lock, before the flag leaves TIMER_EXPIRED: an announced
    // expiry is taken.
    void leaveExpired();

    struct timespec tod_value;  // expiry, monotonic clock
    Timer* next;
    SynchronizationEvent* sync;
    std::atomic<int> flag;
    // The owner takes each expiry on a thread of its own (IntervalTimer):
    // the Env hears of it from the post until the flag leaves TIMER_EXPIRED.
    bool announced = false;
};

#endif
