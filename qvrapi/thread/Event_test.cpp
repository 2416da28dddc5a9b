/*
 * Threads are parked in a Condition or an Event and then released by broadcast, signal, post,
 * reset or destruction, and the codes they return are checked. A generation counter tells a real
 * wakeup from a spurious one. Result variables start at values the expected release does not give,
 * such as -100, so a missing result shows.
 */
#include "thread/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"

namespace {

TEST(ConditionTest, TimedWaitRunsOutWithEtimedout) {
    Mutex m;
    Condition c(m);
    m.lock();
    EXPECT_EQ(ETIMEDOUT, c.timed_wait(20));
    EXPECT_EQ(ETIMEDOUT, c.timed_wait(0));
    m.unlock();
}

TEST(ConditionTest, SignalAndBroadcastWakeWaiters) {
    Mutex m;
    Condition c(m);
    int generation = 0;  // under m
    int woken = 0;       // under m
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            m.lock();
            ++woken;  // counts the waiters in
            // Read under m before waiting, so only a later change of generation ends the loop.
            int seen = generation;
            while (generation == seen) c.wait();
            ++woken;
            m.unlock();
        });
    }
    ASSERT_TRUE(eventually([&] {
        MutexLock held(m);
        return woken == 3;
    }));
    m.lock();
    ++generation;
    c.broadcast();
    m.unlock();
    for (std::thread& t : waiters) t.join();
    // Each of the three waiters adds one going in and one coming out: 3 + 3 = 6.
    EXPECT_EQ(6, woken);

    std::atomic<int> rc{-1};
    std::atomic<bool> in{false};
    std::thread one([&] {
        m.lock();
        in = true;
        int seen = generation;
        int r = 0;
        while (generation == seen && r == 0) r = c.timed_wait(60000);
        rc = r;
        m.unlock();
    });
    ASSERT_TRUE(eventually([&] { return in.load(); }));
    m.lock();
    ++generation;
    c.signal();
    m.unlock();
    one.join();
    EXPECT_EQ(0, rc);
}

TEST(EventTest, WaitReturnsThePostedCodeAndAPostedEventStaysPosted) {
    Event e;
    EXPECT_FALSE(e.isPosted());
    std::atomic<int> got{-100};
    std::thread waiter([&] { got = e.wait(); });
    pause(20);
    EXPECT_EQ(-100, got);
    e.post(42);
    waiter.join();
    EXPECT_EQ(42, got);
    EXPECT_TRUE(e.isPosted());
    EXPECT_EQ(42, e.wait()) << "a posted event does not block";

    // post_ready posts 0, and only an unposted event.
    e.post_ready();
    EXPECT_EQ(42, e.getCode());
    e.reset();
    EXPECT_FALSE(e.isPosted());
    // reset() cleared only the posted flag, so the code is still 42 until this post overwrites it
    // with 0.
    e.post_ready();
    EXPECT_EQ(0, e.getCode());
}

TEST(EventTest, ResetWakesAWaiterWithZeroThenRearms) {
    Event e;
    std::atomic<int> got{-100};
    std::atomic<bool> in{false};
    std::thread waiter([&] {
        in = true;
        got = e.wait();
    });
    ASSERT_TRUE(eventually([&] { return in.load(); }));
    // `in` is set just before wait(), so this gives the waiter time to chain itself; a reset with
    // nobody chained would wake no one.
    pause(20);
    e.reset();
    waiter.join();
    EXPECT_EQ(0, got);
    EXPECT_FALSE(e.isPosted());
}

TEST(EventTest, DestroyingAnUnpostedEventWakesItsWaitersWithMinusOne) {
    Event* e = new Event;
    std::atomic<int> got1{-100}, got2{-100};
    std::atomic<int> in{0};
    std::thread w1([&] {
        ++in;
        got1 = e->wait();
    });
    std::thread w2([&] {
        ++in;
        got2 = e->wait();
    });
    ASSERT_TRUE(eventually([&] { return in == 2; }));
    // Time for both threads to get from the count into wait().
    pause(20);
    delete e;
    w1.join();
    w2.join();
    EXPECT_EQ(-1, got1);
    EXPECT_EQ(-1, got2);
}

}  // namespace
