// Elapsed wall time for the measurement programs.
#ifndef QV_TESTS_SUPPORT_STOPWATCH_H
#define QV_TESTS_SUPPORT_STOPWATCH_H

#include <chrono>

namespace qvharness {

typedef std::chrono::steady_clock Clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace qvharness

#endif
