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
#include "util/Process.h"

namespace {

class LoopTimers : public ::testing::Environment {
public:
    void SetUp() override { SingleThread::takeTimers(); }
};
const ::testing::Environment* const loop_timers = ::testing::AddGlobalTestEnvironment(new LoopTimers);

int holds() { return SemaphoreConfig::theConfigLock().holdCount(); }

bool guard_fired = false;
void guard(int) {
    guard_fired = true;
    SingleThread::stop();
}

// Runs the loop as a process's main does, inside a shared hold of the
// configuration lock. A loop that would never end is ended by a real
// alarm: false then.
bool runLoop() {
    guard_fired = false;
    Thread::register_signal_handler(SIGALRM, guard);
    alarm(20);
    SemaphoreConfig::lockConfigRead("test");
    SingleThread::dispatcher();
    EXPECT_EQ(1, holds()) << "the caller's hold comes back";
    SemaphoreConfig::unlockConfig("test");
    alarm(0);
    Thread::register_signal_handler(SIGALRM, nullptr);
    return !guard_fired;
}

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

    EXPECT_TRUE(runLoop());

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

// A child's exit event: run by the loop like its other callbacks.
struct ExitSeen : SynchronizationEvent {
    int holds_at_exit = -1;
    void post_ready() override {
        holds_at_exit = holds();
        SingleThread::stop();
    }
};

TEST(SingleThreadTest, AChildsExitRunsUnderTheSharedLock) {
    TestEnv test_env;
    test_env.setReaping(TestEnv::REAP_BY_SIGNAL);
    Process child;
    ExitSeen exited;
    pid_t pid = child.spawnl(&exited, 0, nullptr, "/usr/bin/quivr_task", "quivr_task", nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test_env.exitChild(pid, 0));
    EXPECT_TRUE(runLoop());
    EXPECT_EQ(1, exited.holds_at_exit);
}

}  // namespace
