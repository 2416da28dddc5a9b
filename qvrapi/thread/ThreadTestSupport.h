// Helpers of the thread family's tests: a printer that keeps its messages,
// made the process default for one test with the debug flags it asks for, and
// bounded waits for a condition another thread brings about.
#ifndef QV_QVRAPI_THREAD_TEST_SUPPORT_H
#define QV_QVRAPI_THREAD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

// The thread tests' names for the shared capturing printer and its scope.
using CaptureLog = CapturePrinter;
using CapturedLog = CapturedDefault;

// Polls `done` until it holds or `ms` pass; true when it held.
inline bool eventually(const std::function<bool()>& done, int ms = 10000) {
    return qvharness::waitUntil(done, ms, 1);
}

// Gives other threads time to do what they should not do.
inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif
