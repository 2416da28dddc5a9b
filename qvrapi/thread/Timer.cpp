/*
 * Keeps the armed timers of the process in one list sorted by expiry and posts each timer's event
 * when its time comes. The manager's lock guards the list and the changes of a timer's state.
 * Arming a timer inserts it and tells the manager to look again; the manager then calls postDue,
 * or a select loop calls postExpired to post what is due and learn how long it may sleep.
 */
#include "thread/Timer.h"

#include <time.h>

#include "TimerThreadMgr.h"
#include "thread/BlockingScope.h"
#include "thread/Env.h"
#include "thread/MonotonicTime.h"
#include "thread/SynchronizationEvent.h"

struct timeval Timer::window_time = {0, 0};
struct timeval Timer::default_time = {60, 0};
struct timeval* Timer::select_timer = nullptr;
struct timeval Timer::select_time = {0, 0};
struct timeval Timer::tod = {0, 0};
Timer* Timer::time_list = nullptr;

namespace {

std::atomic<TimerMgr*> current_mgr{nullptr};

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// Creates the threaded manager on first use. Racing callers may each build one, but a single
// exchange succeeds; a loser deletes its own and returns the winner, which the failed exchange
// loaded into mgr.
TimerMgr* Timer::manager() {
    TimerMgr* mgr = current_mgr.load();
    if (mgr) return mgr;
    TimerMgr* threaded = new TimerThreadMgr;
    if (current_mgr.compare_exchange_strong(mgr, threaded)) return threaded;
    delete threaded;  // another thread set one first
    return mgr;
}

void Timer::setManager(TimerMgr* mgr) { current_mgr.store(mgr); }

Timer::Timer() : tod_value{0, 0}, next(nullptr), sync(nullptr), flag(TIMER_IDLE) {}

Timer::~Timer() {
    TimerMgr* mgr = current_mgr.load();
    if (!mgr) return;  // no timer was ever armed
    // Taking the lock also waits for a post of this timer under way.
    mgr->lock();
    if (flag.load() == TIMER_ARMED) unlink();
    leaveExpired();
    flag.store(TIMER_IDLE);
    mgr->unlock();
}

// Ends the work that postDue announced for an expired timer. Call it under the lock and before the
// flag changes, or the begin has no matching end.
void Timer::leaveExpired() {
    if (announced && flag.load() == TIMER_EXPIRED) Env::current().timerWorkEnds();
}

void Timer::unlink() {
    Timer** link = &time_list;
    while (*link && *link != this) link = &(*link)->next;
    if (*link) *link = next;
    next = nullptr;
}

// Returns 0 for a negative delay or a null event. Arming an armed timer moves it, since it is
// unlinked first and so never sits in the list twice.
int Timer::enable(int ms, SynchronizationEvent* event) {
    if (ms < 0 || !event) return 0;
    TimerMgr* mgr = manager();
    mgr->init();
    mgr->lock();
    if (flag.load() == TIMER_ARMED) unlink();
    leaveExpired();
    tod_value = plusMs(Env::current().monotonicTime(), ms);
    sync = event;
    // After the timers due no later: equal times fire in arming order.
    Timer** link = &time_list;
    while (*link && !before(tod_value, (*link)->tod_value)) link = &(*link)->next;
    next = *link;
    *link = this;
    flag.store(TIMER_ARMED);
    mgr->ready();
    mgr->unlock();
    return 1;
}

int Timer::cancel() {
    TimerMgr* mgr = current_mgr.load();
    if (!mgr) return 0;
    mgr->lock();
    bool armed = flag.load() == TIMER_ARMED;
    if (armed) unlink();
    leaveExpired();
    flag.store(TIMER_IDLE);
    // Read under the lock, because another enable may replace the event once the lock is released.
    SynchronizationEvent* event = sync;
    mgr->unlock();
    if (!armed) return 0;
    mgr->cancelPost(event);
    return 1;
}

bool Timer::nextExpiry(timespec* due) {
    TimerMgr* mgr = manager();
    mgr->lock();
    bool armed = time_list != nullptr;
    if (armed) *due = time_list->tod_value;
    mgr->unlock();
    return armed;
}

// Needs the manager's lock. Each timer is unlinked and marked expired before its event is posted,
// so the handler may arm it again. Returns whether timers remain, with the earliest expiry in
// next_due.
bool Timer::postDue(timespec* next_due) {
    Env& env = Env::current();
    timespec t = env.monotonicTime();
    while (time_list && !before(t, time_list->tod_value)) {
        Timer* due = time_list;
        time_list = due->next;
        due->next = nullptr;
        if (due->announced) env.timerWorkBegins();
        due->flag.store(TIMER_EXPIRED);
        // May arm or cancel timers: the list is read again afterwards.
        due->sync->post_ready();
    }
    if (!time_list) return false;
    *next_due = time_list->tod_value;
    return true;
}

struct timeval* Timer::postExpired() {
    TimerMgr* mgr = manager();
    mgr->lock();
    mgr->refetchTod();
    timespec due;
    select_time = default_time;
    if (postDue(&due)) {
        timespec t = Env::current().monotonicTime();
        // The nanosecond difference may be negative and still adds up: from 3.9 s to 5.1 s is
        // 2000000 - 800000 = 1200000 microseconds, split below into 1 s and 200000 us.
        long long left_us = (due.tv_sec - t.tv_sec) * 1000000LL + (due.tv_nsec - t.tv_nsec) / 1000;
        if (left_us < 0) left_us = 0;
        long long limit_us = default_time.tv_sec * 1000000LL + default_time.tv_usec;
        if (left_us < limit_us) {
            select_time.tv_sec = left_us / 1000000;
            select_time.tv_usec = left_us % 1000000;
        }
    }
    select_timer = &select_time;
    mgr->unlock();
    return select_timer;
}

int Timer::selectDelay(int ms) {
    if (ms <= 0) return 0;
    BlockingScope blocked;
    Env& env = Env::current();
    env.sleepUntil(plusMs(env.monotonicTime(), ms));
    return 0;
}
