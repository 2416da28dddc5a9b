/*
 * Drives IntervalTimer and TimeDelayQueue on real tick threads, through subclasses that record
 * what the action held and did. Tests poll those records with eventually(), then often pause to
 * see that nothing further happens. Short periods of 5 or 10 ms give repeated actions, while a
 * period of 3600000 ms, an hour, leaves wakeup() as the practical way to get one during a test.
 */
#include "thread/IntervalTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "thread/TimeDelayQueue.h"

namespace {

// Counts its actions and records what each one held.
class CountingTimer : public IntervalTimer {
public:
    // The tick must be idle before this part of the object goes: IntervalAction uses the members
    // below, and once this destructor ends a virtual call no longer reaches the override.
    ~CountingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {
        config_holds = SemaphoreConfig::theConfigLock().holdCount();
        config_write = SemaphoreConfig::theConfigLock().holdsWrite();
        controlled = Thread::holdsControl();
        framework_thread = Thread::getThread() != nullptr;
        holds_timer_lock = timer_lock.getWriteLockHolder() == Thread::currentThreadId();
        running = true;
        while (block) pause(1);
        if (new_interval >= 0) {
            // The timer is active here, so this only stores the interval; the tick arms the timer
            // with it after the action returns.
            update_interval(new_interval);
            new_interval = -1;
        }
        running = false;
        // Counted last, so a test that sees the new count also finds the fields above filled in.
        ++actions;
    }
    int lock_needed() override { return needs_lock ? 1 : 0; }

    std::atomic<int> actions{0};
    std::atomic<bool> running{false};
    // While true, the action spins inside IntervalAction and the timer stays active.
    std::atomic<bool> block{false};
    // -1 leaves the interval alone; a value from 0 up is applied by one action and then set back
    // to -1.
    std::atomic<int> new_interval{-1};
    // This and the next three fields start at the opposite of what the first test expects, so an
    // action that recorded nothing would fail it.
    std::atomic<int> config_holds{-1};
    std::atomic<bool> config_write{true};
    std::atomic<bool> controlled{false};
    std::atomic<bool> framework_thread{false};
    std::atomic<bool> holds_timer_lock{false};
    // Not atomic: set it before update_interval starts the tick thread.
    bool needs_lock = false;
};

TEST(IntervalTimerTest, RunsPeriodicallyAsAControlledThreadHoldingTheConfigurationLockShared) {
    CountingTimer t;
    EXPECT_EQ(0, t.update_interval(10));
    EXPECT_EQ(10, t.getInterval());
    ASSERT_TRUE(eventually([&] { return t.actions >= 3; }));
    EXPECT_EQ(1, t.config_holds);
    EXPECT_FALSE(t.config_write);
    EXPECT_TRUE(t.controlled);
    EXPECT_TRUE(t.framework_thread);
    EXPECT_FALSE(t.holds_timer_lock) << "lock_needed() is 0";
}

TEST(IntervalTimerTest, ZeroStopsIt) {
    CountingTimer t;
    t.update_interval(5);
    ASSERT_TRUE(eventually([&] { return t.actions >= 1; }));
    t.update_interval(0);
    // An action already under way may still add to the count, so it is read only after this
    // returns.
    t.wait_till_inactive();
    int after = t.actions;
    pause(60);
    EXPECT_EQ(after, t.actions);
    EXPECT_EQ(0, t.getInterval());
    t.wakeup();  // a stopped timer is not woken
    pause(30);
    EXPECT_EQ(after, t.actions);
}

TEST(IntervalTimerTest, WakeupRunsTheActionAtOnce) {
    CountingTimer t;
    t.update_interval(3600000);
    pause(20);
    EXPECT_EQ(0, t.actions);
    t.wakeup();
    ASSERT_TRUE(eventually([&] { return t.actions == 1; }));
    pause(30);
    EXPECT_EQ(1, t.actions) << "the next action is a whole period away";
}

TEST(IntervalTimerTest, WaitTillInactiveWaitsForARunningAction) {
    CountingTimer t;
    t.block = true;
    t.update_interval(3600000);
    t.wakeup();
    ASSERT_TRUE(eventually([&] { return t.running.load(); }));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        t.wait_till_inactive();
        returned = true;
    });
    pause(30);
    EXPECT_FALSE(returned);
    t.block = false;
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    waiter.join();
    EXPECT_EQ(1, t.actions);
}

TEST(IntervalTimerTest, TheActionMayChangeItsOwnInterval) {
    CountingTimer t;
    // Set before the 5 ms start, so the first action already moves to the hour; at 5 ms the 40 ms
    // pause below would see several more.
    t.new_interval = 3600000;
    t.update_interval(5);
    ASSERT_TRUE(eventually([&] { return t.actions == 1; }));
    pause(40);
    EXPECT_EQ(1, t.actions);
    EXPECT_EQ(3600000, t.getInterval());
}

// The write lock is granted only when no shared hold is left, so a tick that slept with its hold
// would hang this test.
TEST(IntervalTimerTest, BetweenActionsTheTickHoldsNoConfigurationLock) {
    CountingTimer t;
    t.update_interval(3600000);
    t.wakeup();
    ASSERT_TRUE(eventually([&] { return t.actions == 1; }));
    // A reconfiguration gets the write lock while the timer idles.
    SemaphoreConfig::lockConfigWrite("IntervalTimerTest");
    SemaphoreConfig::unlockConfig("IntervalTimerTest");
}

TEST(IntervalTimerTest, LockNeededHoldsTheTimersLockAroundTheAction) {
    CountingTimer t;
    t.needs_lock = true;
    t.update_interval(5);
    ASSERT_TRUE(eventually([&] { return t.actions >= 1; }));
    EXPECT_TRUE(t.holds_timer_lock);
}

class Flagged : public IntervalCallback {
public:
    Flagged(std::atomic<int>* runs, std::atomic<bool>* gone) : runs(runs), gone(gone) {}
    ~Flagged() override { *gone = true; }
    void run() override { ++*runs; }

private:
    std::atomic<int>* runs;
    std::atomic<bool>* gone;
};

TEST(IntervalTimerTest, TheDestructorStopsWaitsAndFreesTheCallback) {
    std::atomic<int> runs{0};
    std::atomic<bool> gone{false};
    CapturedLog captured(LOCK_RECORD_FLAG);
    // Other timers use the same lock name, so records left from earlier tests could be counted
    // here.
    clearLockRecords();
    {
        IntervalTimer t(new Flagged(&runs, &gone));
        t.update_interval(5);
        ASSERT_TRUE(eventually([&] { return runs >= 2; }));
    }
    // The destructor deletes the callback only after the last action has ended, so runs cannot
    // change from here on.
    EXPECT_TRUE(gone);
    int after = runs;
    pause(30);
    EXPECT_EQ(after, runs);

    // Every release of the synch lock is recorded with kind 18.
    struct Kinds {
        int synch18 = 0, synch_other = 0;
        // Static because visitLockRecords takes a plain function pointer; the counters come in
        // through arg.
        static void add(const LOCK_RECORD& r, void* self) {
            if (r.desc != "interval timer synch") return;
            Kinds* k = static_cast<Kinds*>(self);
            if (r.state == LOCK_RELEASE && r.type == 18) ++k->synch18;
            else ++k->synch_other;
        }
    } kinds;
    visitLockRecords(&Kinds::add, &kinds);
    // Each action uses up one release of synch, so two actions and the destructor give 2 + 1 = 3;
    // further expiries only add to that.
    EXPECT_GE(kinds.synch18, 3) << "posts by the timer and the destructor's release";
    EXPECT_EQ(0, kinds.synch_other);
}

TEST(IntervalTimerTest, DestroyingDuringAnActionWaitsForIt) {
    CountingTimer* t = new CountingTimer;
    t->block = true;
    t->update_interval(5);
    ASSERT_TRUE(eventually([&] { return t->running.load(); }));
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete t;
        deleted = true;
    });
    pause(30);
    EXPECT_FALSE(deleted);
    t->block = false;
    ASSERT_TRUE(eventually([&] { return deleted.load(); }));
    deleter.join();
}

// ---- TimeDelayQueue ----

// Objects are ints in an array; an object's time is its value.
int byValue(void* a, void* b) {
    int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
    // Compared rather than subtracted, since x - y could overflow an int.
    return x < y ? -1 : (x > y ? 1 : 0);
}

class IntQueue : public TimeDelayQueue {
public:
    IntQueue() : TimeDelayQueue(byValue, 5) {}
    // Stops the tick while process() and the members it uses still exist, as in CountingTimer.
    ~IntQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    int get_timestamp(Context* object) override { return *reinterpret_cast<int*>(object); }
    int process(Context* object) override {
        // Held until process() returns, so seen() waits for a dequeue made below as well.
        std::lock_guard<std::mutex> held(lock);
        processed.push_back(*reinterpret_cast<int*>(object));
        locked_inside = timer_lock.getWriteLockHolder() == Thread::currentThreadId();
        if (dequeue_own) dequeue(object);  // called inside the action: no deadlock
        return 0;
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> held(lock);
        return processed;
    }
    bool dequeue_own = false;
    bool locked_inside = false;

private:
    std::mutex lock;
    std::vector<int> processed;
};

Context* asContext(int* v) { return reinterpret_cast<Context*>(v); }

TEST(TimeDelayQueueTest, ProcessesDueObjectsInOrderAndKeepsTheOthers) {
    int now = static_cast<int>(time(nullptr));
    int values[] = {now - 5, now + 3600, now - 10, now - 1};
    // Declared after values, so the queue is destroyed first and never outlives the ints it points
    // to.
    IntQueue q;
    EXPECT_EQ(1, q.lock_needed());
    // Taken by reference because the queue is given the address of each array slot, not a copy.
    for (int& v : values) EXPECT_EQ(1, q.enqueue(asContext(&v)));
    EXPECT_EQ(0, q.enqueue(asContext(&values[0]))) << "already queued";
    ASSERT_TRUE(eventually([&] { return q.seen().size() == 3; }));
    pause(30);
    // Entered as -5, +3600, -10, -1 seconds from now; the three past ones come out oldest first
    // and +3600 stays, which leaves a count of 1.
    EXPECT_EQ((std::vector<int>{now - 10, now - 5, now - 1}), q.seen());
    EXPECT_EQ(1, q.count()) << "processed objects left on the queue are taken off";
    EXPECT_TRUE(q.locked_inside);
    EXPECT_EQ(1, q.dequeue(asContext(&values[1])));
    EXPECT_EQ(0, q.dequeue(asContext(&values[1])));
    EXPECT_EQ(0, q.count());
}

TEST(TimeDelayQueueTest, ProcessMayDequeueItsOwnObject) {
    int now = static_cast<int>(time(nullptr));
    int values[] = {now - 2, now - 1};
    IntQueue q;
    q.dequeue_own = true;
    for (int& v : values) q.enqueue(asContext(&v));
    ASSERT_TRUE(eventually([&] { return q.seen().size() == 2; }));
    // The second entry becomes visible only after its process() has returned, so both dequeues are
    // done by now.
    EXPECT_EQ(0, q.count());
}

}  // namespace
