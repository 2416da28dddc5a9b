// The operating-system seam of the framework: the calls that start, signal
// and collect children, read the clocks, wait for the timers and reach files.
// The process has one Env: the system's, unless a test installs another
// (tests/support/TestEnv.h) before its first child, timer or file call, as
// Timer::setManager and Process::manager are set. Programs never switch it.
// The Env is not owned by the framework; an installed one outlives every
// call made through it. Every member may be called from any thread.
#ifndef QV_THREAD_ENV_H
#define QV_THREAD_ENV_H

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "thread/MonotonicTime.h"

class ProcessArgs;
class StoreFiles;

class Env {
public:
    virtual ~Env() {}

    // ---- Children. The process manager is the only caller.
    // Forks for the child `args` prepares: 0 in the child, the child's pid
    // in the parent, -1 with errno set. The caller holds the manager's table
    // lock, so the child is recorded before anyone can collect it; the child
    // side (descriptors, hooks, exec) runs only in a real child.
    virtual pid_t forkChild(const ProcessArgs& args) = 0;
    // kill(2): to a pid, or to a process group as minus its number.
    virtual int signal(pid_t pid, int sig) = 0;
    // Collects the wait status of the recorded child `pid` without waiting:
    // its pid once it has ended, 0 while it runs, -1 with errno set (ECHILD:
    // another waiter took it).
    virtual pid_t collectChild(pid_t pid, int* status) = 0;

    // ---- Time.
    virtual time_t wallSeconds() = 0;
    // The monotonic clock, which setting the date never moves.
    virtual timespec monotonicTime() = 0;
    int64_t monotonicMs() {
        timespec t = monotonicTime();
        return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
    }
    // Returns once `deadline` on the monotonic clock has passed.
    virtual void sleepUntil(const timespec& deadline) = 0;
    // Sleeps `ms` milliseconds of the monotonic clock (0 <= ms).
    void sleepMs(long ms) { sleepUntil(plusMs(monotonicTime(), ms)); }
    // The timer thread's wait: the caller holds `mtx`; returns when `cnd`
    // is signalled or once `deadline` (null: none) has passed on the
    // monotonic clock, as pthread_cond_timedwait does (0 or ETIMEDOUT).
    // `cnd` measures its waits on CLOCK_MONOTONIC.
    virtual int waitTimed(pthread_cond_t* cnd, pthread_mutex_t* mtx, const timespec* deadline) = 0;
    // The interval timers announce their work: an expiry not yet taken by
    // the timer's thread, and the action it runs, each begin and end once.
    // A test Env counts them to know when all that a move of its clock
    // started is done; the system's does nothing.
    virtual void timerWorkBegins() {}
    virtual void timerWorkEnds() {}

    // ---- Files: the framework's file calls (open, read, write, rename,
    // stat, lstat, unlink, fsync, access, statfs, ...). Never null.
    virtual StoreFiles* files() = 0;

    // The process's Env.
    static Env& current();
    // The system's own, which current() answers until another is installed.
    static Env& system();
    // Makes `env` the process's Env (null: the system's again). For tests,
    // before the calls that are to go through it.
    static void install(Env* env);
};

#endif
