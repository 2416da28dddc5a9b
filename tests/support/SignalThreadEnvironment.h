// A test program that includes this header runs with the framework's signal
// thread, as a threaded daemon does, so the children its tests start are
// reaped as they are in the daemons. The thread is started once, on the main
// thread, before the first test.
#ifndef QV_TESTS_SUPPORT_SIGNAL_THREAD_ENVIRONMENT_H
#define QV_TESTS_SUPPORT_SIGNAL_THREAD_ENVIRONMENT_H

#include <gtest/gtest.h>

#include "thread/SignalThread.h"

class SignalThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_GE(SignalThread::start(nullptr), 0); }
};

// Inline, so one registration however many files of the program include
// this: a second start would fail.
inline const ::testing::Environment* const signal_thread_environment =
    ::testing::AddGlobalTestEnvironment(new SignalThreadEnvironment);

#endif
