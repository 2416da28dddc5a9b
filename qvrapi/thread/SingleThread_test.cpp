// The single-threaded loop: one-shot watches run holding the configuration
// lock shared, signal handlers run without it, and the timers fire by the
// Env's clock (a TestEnv's advance, never a sleep).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/TestEnv.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Thread.h"
#include "thread/Timer.h"

namespace {

class LoopTimers : public ::testing::Environment {
public:
    void SetUp() override { SingleThread::takeTimers(); }
};
const ::testing::Environment* const loop_timers = ::testing::AddGlobalTestEnvironment(new LoopTimers);

int holds() { return SemaphoreConfig::theConfigLock().holdCount(); }

struct Seen {
    int watch_runs = 0;
    int holds_in_watch = -1;
    int holds_in_signal = -1;
    bool timer_fired = false;
} seen;
TestEnv* env = nullptr;
int pipe_ends[2] = {-1, -1};

void readable(void*) {
    seen.watch_runs++;
    seen.holds_in_watch = holds();
    char byte;
    ssize_t n = read(pipe_ends[0], &byte, 1);
    (void)n;
    // The loop's clock is the Env's: this moves it past the timer.
    env->advance(5000);
}

void onSignal(int) {
    seen.holds_in_signal = holds();
    // More bytes wait in the pipe, but the watch was one-shot.
    ssize_t n = write(pipe_ends[1], "x", 1);
    (void)n;
    kill(getpid(), SIGUSR2);
}

void lastSignal(int) { SingleThread::stop(); }

struct TimerDue : SynchronizationEvent {
    void post_ready() override {
        seen.timer_fired = true;
        kill(getpid(), SIGUSR1);
    }
} timer_due;

TEST(SingleThreadTest, WatchesTimersAndSignalsEachRunOnceUnderTheirRule) {
    TestEnv test_env;
    env = &test_env;
    ASSERT_EQ(0, pipe(pipe_ends));
    ASSERT_EQ(0, Thread::register_signal_handler(SIGUSR1, onSignal));
    ASSERT_EQ(0, Thread::register_signal_handler(SIGUSR2, lastSignal));
    Timer timer;
    ASSERT_EQ(1, timer.enable(5000, &timer_due));
    SingleThread::watch(pipe_ends[0], readable, nullptr);
    ASSERT_EQ(1, (int)write(pipe_ends[1], "x", 1));

    // As a process's main runs its hooks: the shared hold is given up while
    // the loop waits.
    SemaphoreConfig::lockConfigRead("test");
    SingleThread::dispatcher();
    EXPECT_EQ(1, holds()) << "the caller's hold comes back";
    SemaphoreConfig::unlockConfig("test");

    EXPECT_EQ(1, seen.watch_runs) << "a watch runs once";
    EXPECT_EQ(1, seen.holds_in_watch) << "a watch runs holding the lock shared";
    EXPECT_TRUE(seen.timer_fired);
    EXPECT_EQ(0, seen.holds_in_signal) << "a signal hook may take the lock for write";
    EXPECT_EQ(0, SingleThread::watches());
    Thread::register_signal_handler(SIGUSR1, nullptr);
    Thread::register_signal_handler(SIGUSR2, nullptr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    env = nullptr;
}

}  // namespace
