// The test's Env in a single-threaded process, as the starter runs: the
// dispatcher's timer manager, whose timers advance posts on the calling
// thread, and a child's end that arrives as SIGCHLD through SignalEvents.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/TestEnv.h"
#include "thread/Event.h"
#include "thread/SignalEvents.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"
#include "util/Process.h"
#include "util/ProcessMgr.h"

namespace {

class DispatcherTimers : public ::testing::Environment {
public:
    void SetUp() override { Timer::setManager(new TimerMgr); }
};
const ::testing::Environment* const dispatcher_timers =
    ::testing::AddGlobalTestEnvironment(new DispatcherTimers);

TEST(SingleThreadedEnvTest, AdvancePostsTheDueTimersOnTheCallingThread) {
    TestEnv env;
    Timer first, later;
    Event first_due, later_due;
    ASSERT_EQ(1, first.enable(1000, &first_due));
    ASSERT_EQ(1, later.enable(6000, &later_due));
    ASSERT_TRUE(env.advance(999));
    EXPECT_FALSE(first_due.isPosted());
    ASSERT_TRUE(env.advance(1));
    EXPECT_TRUE(first_due.isPosted());
    EXPECT_EQ(Timer::TIMER_EXPIRED, first.state());
    EXPECT_FALSE(later_due.isPosted());
    // The dispatcher's next select waits for the later timer by the Env's clock.
    struct timeval* wait = Timer::postExpired();
    EXPECT_EQ(5, wait->tv_sec);
    EXPECT_EQ(0, wait->tv_usec);
    EXPECT_EQ(1, later.cancel());
}

TEST(SingleThreadedEnvTest, AChildsEndArrivesThroughTheDispatcher) {
    TestEnv env;
    env.setReaping(TestEnv::REAP_BY_SIGNAL);
    Process child;
    Event exited;
    pid_t pid = child.spawnl(&exited, 0, nullptr, "/usr/bin/quivr_task", "quivr_task", nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(env.exitChild(pid, 7));
    // Only noted so far: the dispatcher runs the reaper.
    EXPECT_FALSE(exited.isPosted());
    struct pollfd p = {SignalEvents::descriptor(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000));
    EXPECT_EQ(1, SignalEvents::dispatch());
    ASSERT_TRUE(exited.isPosted());
    EXPECT_EQ(7, WEXITSTATUS(exited.getCode()));
    EXPECT_EQ(0, Process::manager->running());
}

}  // namespace
