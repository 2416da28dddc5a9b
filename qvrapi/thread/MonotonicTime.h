// Points on the monotonic clock for the thread layer's timed waits (timers
// and condition waits, whose conditions run on CLOCK_MONOTONIC), so a change
// of the wall clock neither shortens nor stretches a wait. No state.
#ifndef QV_QVRAPI_MONOTONIC_TIME_H
#define QV_QVRAPI_MONOTONIC_TIME_H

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

#endif
