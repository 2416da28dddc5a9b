// Points on the monotonic clock for the framework's timed waits (timers,
// condition waits, whose conditions run on CLOCK_MONOTONIC, and descriptor
// deadlines), so a change of the wall clock neither shortens nor stretches
// a wait. No state.
#ifndef QV_THREAD_MONOTONIC_TIME_H
#define QV_THREAD_MONOTONIC_TIME_H

#include <time.h>

inline timespec monotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// `t` moved on by `ms` milliseconds (0 <= ms), nanoseconds kept below a
// second.
inline timespec plusMs(timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Milliseconds from now until `deadline`, rounded up; 0 once it has passed.
inline long msUntil(const timespec& deadline) {
    timespec now = monotonicNow();
    long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL +
                   (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0) return 0;
    return (long)((ns + 999999) / 1000000);
}

// Milliseconds from `from` to `to` (negative when `to` is earlier).
inline long long msBetween(const timespec& from, const timespec& to) {
    return (long long)(to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

#endif
