// The tests' one bounded wait for a condition. Any thread may call it.
#ifndef QV_TESTS_SUPPORT_WAIT_UNTIL_H
#define QV_TESTS_SUPPORT_WAIT_UNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace qvharness {

// Polls `done` every `step_ms` until it is true (true) or `ms` have passed
// (false; `done` is asked once more at the deadline).
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000, int step_ms = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    return true;
}

}  // namespace qvharness

#endif
