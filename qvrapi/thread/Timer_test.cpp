/*
 * Runs Timer against the real clock with short delays and watches the result from outside. A test
 * arms a timer with enable(), handing it either a plain Event to wait on or a SynchronizationEvent
 * subclass whose post_ready() logs a tag or arms the timer again. Results that arrive on another
 * thread are awaited with eventually(), and a closing pause() leaves room for a surplus post to
 * show itself.
 */
#include "thread/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "ThreadTestSupport.h"
#include "thread/Event.h"
#include "thread/SynchronizationEvent.h"

namespace {

// Records the order in which timers post it.
class Recorder : public SynchronizationEvent {
public:
    Recorder(std::vector<int>* log, std::mutex* lock, int tag) : log(log), lock(lock), tag(tag) {}
    void post_ready() override {
        // Posts and the test body's reads share the log, so both take the same mutex.
        std::lock_guard<std::mutex> held(*lock);
        log->push_back(tag);
    }

private:
    std::vector<int>* log;
    std::mutex* lock;
    int tag;
};

TEST(TimerTest, AnArmedTimerPostsItsEventOnce) {
    Timer t;
    Event e;
    EXPECT_EQ(Timer::TIMER_IDLE, t.state());
    EXPECT_EQ(1, t.enable(20, &e));
    EXPECT_EQ(Timer::TIMER_ARMED, t.state());
    EXPECT_EQ(0, e.wait());
    // Polled, because wait() returning does not promise that the state has already changed.
    ASSERT_TRUE(eventually([&] { return t.state() == Timer::TIMER_EXPIRED; }));
    EXPECT_EQ(0, t.cancel()) << "nothing armed any more";
    EXPECT_EQ(Timer::TIMER_IDLE, t.state());
}

TEST(TimerTest, BadArgumentsArmNothing) {
    Timer t;
    Event e;
    EXPECT_EQ(0, t.enable(-1, &e));
    EXPECT_EQ(0, t.enable(10, nullptr));
    EXPECT_EQ(Timer::TIMER_IDLE, t.state());
}

TEST(TimerTest, CancelWakesTheWaiterWhoFindsTheTimerIdle) {
    Timer t;
    Event e;
    // The delay is long enough that the waiter is released by the cancel and not by expiry.
    ASSERT_EQ(1, t.enable(60000, &e));
    std::atomic<int> state_seen{99};
    std::thread waiter([&] {
        e.wait();
        state_seen = t.state();
    });
    pause(20);
    EXPECT_EQ(1, t.cancel());
    waiter.join();
    EXPECT_EQ(Timer::TIMER_IDLE, state_seen);
}

TEST(TimerTest, TimersPostInExpiryOrderAndReArmingMovesOne) {
    std::vector<int> order;
    std::mutex lock;
    Recorder r1(&order, &lock, 1), r2(&order, &lock, 2), r3(&order, &lock, 3);
    Timer t1, t2, t3;
    t1.enable(60, &r1);
    t2.enable(20, &r2);
    t3.enable(60000, &r3);
    // The delays in force are now 20, 40 and 60, which gives the order 2, 3, 1.
    t3.enable(40, &r3);  // moved ahead of t1
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> held(lock);
        return order.size() == 3;
    }));
    pause(20);
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ((std::vector<int>{2, 3, 1}), order);
}

TEST(TimerTest, ADestroyedTimerNeverPosts) {
    std::vector<int> order;
    std::mutex lock;
    Recorder r(&order, &lock, 1);
    {
        Timer t;
        t.enable(10, &r);
    }
    // Outlasts the delay of 10, so a post that survived the destructor would be in the log.
    pause(50);
    std::lock_guard<std::mutex> held(lock);
    EXPECT_TRUE(order.empty());
}

// An event that arms its own timer again from the timer thread.
class Rearm : public SynchronizationEvent {
public:
    explicit Rearm(Timer* t) : timer(t) {}
    void post_ready() override {
        // Posts 1 and 2 arm the timer again and post 3 does not, so the count stops at 3.
        if (++posts < 3) timer->enable(1, this);
    }
    std::atomic<int> posts{0};

private:
    Timer* timer;
};

TEST(TimerTest, APostMayArmTimers) {
    Timer t;
    Rearm r(&t);
    t.enable(1, &r);
    ASSERT_TRUE(eventually([&] { return r.posts == 3; }));
    pause(20);
    EXPECT_EQ(3, r.posts);
}

TEST(TimerTest, SelectDelaySleepsAtLeastTheTimeGiven) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Timer::selectDelay(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(0, Timer::selectDelay(0));
}

}  // namespace
