/*
 * Exercises thread start-up, per-thread identity, the global control lock and synchronize() with
 * real threads. Bodies record what they see in a shared object, and the test thread polls that
 * object through bounded waits. Most of the objects shared with the bodies live on the test's
 * stack, so the tests wait for the active thread count to fall back before they return. The
 * control lock is treated as a baton: one controlled thread works at a time, and a blocking wait
 * hands the baton on.
 */
#include "thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "ThreadTestSupport.h"
#include "thread/Condition.h"
#include "thread/Event.h"
#include "thread/Mutex.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Timer.h"

namespace {

// The expected log messages begin with the full signature of the overload that was called, so
// these strings tell the three forms of start apart and must match the declarations character for
// character.
const char* const SIGNATURE1 = "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)";
const char* const SIGNATURE2 =
    "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, char*)";
const char* const SIGNATURE3 =
    "static int Thread::start(ThreadAttrs&, void (*)(int, char**), int, char**, int, char*)";

// What a body saw of itself.
struct Seen {
    // Set last by each body. The atomic store publishes the plain fields written before it, so a
    // test may read name, arg2, argc and argv once it has seen this true.
    std::atomic<bool> ran{false};
    // Starts at -2 because look() stores -1 for a thread without a Thread object; a body that
    // never ran stays distinguishable from both that and a real number.
    std::atomic<int> id{-2};
    // Starts at -1 so that a recorded count of 0, meaning no hold, differs from never having
    // looked.
    std::atomic<int> config_holds{-1};
    std::atomic<bool> config_write{false};
    std::atomic<bool> control{false};
    std::string name;
    void* arg2 = nullptr;
    int argc = 0;
    char** argv = nullptr;

    // Has to run on the thread under test, since each of these queries answers for its caller.
    void look() {
        Thread* me = Thread::getThread();
        id = me ? me->threadId() : -1;
        name = me ? me->name() : "";
        config_holds = SemaphoreConfig::theConfigLock().holdCount();
        config_write = SemaphoreConfig::theConfigLock().holdsWrite();
        control = Thread::holdsControl();
    }
};

void body1(void* arg) {
    Seen* s = static_cast<Seen*>(arg);
    s->look();
    s->ran = true;
}

void body2(void* arg, void* second) {
    Seen* s = static_cast<Seen*>(arg);
    s->arg2 = second;
    s->look();
    s->ran = true;
}

// The (int, char**) form has no spare pointer argument for a context, so body3 finds its record
// here. It must be set before the thread is started.
Seen* seen3 = nullptr;
void body3(int argc, char** argv) {
    seen3->argc = argc;
    seen3->argv = argv;
    seen3->look();
    seen3->ran = true;
}

// Compares with <= rather than ==, because a thread that was already counted in `before` may end
// during the test as well and take the count below it.
void waitAllEnded(int before) {
    ASSERT_TRUE(eventually([&] { return Thread::active_thread_count() <= before; }));
}

// Each overload must pass its arguments through unchanged and return the same number that the body
// reads as its own id. The argv check compares pointers, so the array itself has to arrive and not
// a copy.
TEST(ThreadStartTest, TheThreeFormsRunTheirBodiesAndReturnTheThreadNumber) {
    CapturedLog captured(D_THREAD);
    int before = Thread::active_thread_count();

    Seen s1, s2, s3;
    int n1 = Thread::start(Thread::default_attrs, body1, &s1, 0, "Test::one");
    int second = 0;
    int n2 = Thread::start(Thread::default_attrs, body2, &s2, &second, 0, "Test::two");
    char* argv[] = {const_cast<char*>("a"), nullptr};
    seen3 = &s3;
    int n3 = Thread::start(Thread::default_attrs, body3, 1, argv, 0, "Test::three");
    ASSERT_GE(n1, 0);
    ASSERT_GE(n2, 0);
    ASSERT_GE(n3, 0);
    ASSERT_TRUE(eventually([&] { return s1.ran && s2.ran && s3.ran; }));
    EXPECT_EQ(n1, s1.id);
    EXPECT_EQ(n2, s2.id);
    EXPECT_EQ(n3, s3.id);
    EXPECT_EQ("Test::one", s1.name);
    EXPECT_EQ(&second, s2.arg2);
    EXPECT_EQ(1, s3.argc);
    EXPECT_EQ(argv, s3.argv);
    waitAllEnded(before);

    CaptureLog& log = captured.log();
    // Only the text before the number is matched, because the running count depends on how many of
    // the three threads are alive when each message is written.
    EXPECT_EQ(1, log.count(std::string(SIGNATURE1) + ": Allocated new thread, running thread count = "));
    EXPECT_EQ(1, log.count(std::string(SIGNATURE2) + ": Allocated new thread, running thread count = "));
    EXPECT_EQ(1, log.count(std::string(SIGNATURE3) + ": Allocated new thread, running thread count = "));
}

TEST(ThreadStartTest, SuccessIsLoggedOnlyUnderThreadFlag) {
    // Captures without D_THREAD, so the messages that the previous test counts must not appear
    // here.
    CapturedLog captured(D_ALWAYS);
    int before = Thread::active_thread_count();
    Seen s;
    ASSERT_GE(Thread::start(body1, &s, 0, "Test::quiet"), 0);
    ASSERT_TRUE(eventually([&] { return s.ran.load(); }));
    waitAllEnded(before);
    EXPECT_TRUE(captured.log().taken().empty());
}

TEST(ThreadStartTest, NotStartedIsMinus99AndLogsNothing) {
    // All debug flags are on, so an empty log shows that a null body is refused silently and not
    // merely that its message was filtered out.
    CapturedLog captured(~0ULL);
    // The casts choose the overload; a bare nullptr would not say which of the three forms is
    // meant.
    EXPECT_EQ(-99, Thread::start(Thread::default_attrs, static_cast<void (*)(void*)>(nullptr), nullptr, 0, "x"));
    EXPECT_EQ(-99, Thread::start(Thread::default_attrs, static_cast<void (*)(void*, void*)>(nullptr), nullptr,
                                 nullptr, 0, "x"));
    EXPECT_EQ(-99, Thread::start(Thread::default_attrs, static_cast<void (*)(int, char**)>(nullptr), 0, nullptr,
                                 0, "x"));
    EXPECT_TRUE(captured.log().taken().empty());
}

TEST(ThreadStartTest, ACreationFailureIsMinusErrnoAndAlwaysLogged) {
    CapturedLog captured(D_ALWAYS);
    // A stack larger than the address space: the creation fails for want of
    // resources whatever the overcommit setting.
    ThreadAttrs huge;
    ASSERT_EQ(0, pthread_attr_setstacksize(&huge.attr, size_t(1) << 50));
    // The failed start must leave this count unchanged, and the same number is expected in the
    // logged message.
    int before = Thread::active_thread_count();
    Seen s;
    EXPECT_EQ(-EAGAIN, Thread::start(huge, body1, &s, 0, "Test::huge"));
    EXPECT_FALSE(s.ran);
    EXPECT_EQ(before, Thread::active_thread_count());
    std::string want = std::string(SIGNATURE1) + ": Unable to allocate thread, running thread count = " +
                       std::to_string(before) + ".  Reason is " + strerror(EAGAIN) + "\n";
    ASSERT_EQ(1u, captured.log().taken().size());
    EXPECT_EQ(want, captured.log().taken()[0]);
}

TEST(ThreadStartTest, AThreadStartsHoldingTheConfigurationLockSharedUnlessBit2IsSet) {
    SemaphoreConfig& lock = SemaphoreConfig::theConfigLock();
    int before = Thread::active_thread_count();
    Seen with, without;
    // UNCONTROLLED_THREAD leaves the start-up hold in place, so this body should count exactly one
    // shared hold, while the other thread should count none.
    ASSERT_GE(Thread::start(body1, &with, Thread::UNCONTROLLED_THREAD, "Test::with"), 0);
    ASSERT_GE(Thread::start(body1, &without, Thread::NO_CONFIG_LOCK_AT_STARTUP, "Test::without"), 0);
    ASSERT_TRUE(eventually([&] { return with.ran && without.ran; }));
    EXPECT_EQ(1, with.config_holds);
    EXPECT_FALSE(with.config_write);
    EXPECT_EQ(0, without.config_holds);
    // Seeing `ran` is not enough here: it is set inside the body, before the start-up hold is
    // given up. The lock state is read only after the threads have ended.
    waitAllEnded(before);
    // The start-up hold is dropped when the body returns.
    EXPECT_STREQ("Unlocked", lock.state());
}

// Takes two shared holds and releases neither. With the start-up hold the thread has three when
// the body returns, so dropping only one would leave the lock held.
void takeAndKeep(void*) {
    SemaphoreConfig::theConfigLock().pr();
    SemaphoreConfig::theConfigLock().pr();
}

TEST(ThreadStartTest, HoldsLeftByTheBodyAreDroppedWhenItReturns) {
    int before = Thread::active_thread_count();
    ASSERT_GE(Thread::start(takeAndKeep, nullptr, Thread::UNCONTROLLED_THREAD, "Test::keeps"), 0);
    waitAllEnded(before);
    EXPECT_STREQ("Unlocked", SemaphoreConfig::theConfigLock().state());
}

TEST(ThreadStartTest, AControlledThreadWorksHoldingTheControlLock) {
    int before = Thread::active_thread_count();
    Seen controlled, uncontrolled;
    ASSERT_GE(Thread::start(body1, &controlled, Thread::CONTROLLED_THREAD, "Test::controlled"), 0);
    ASSERT_GE(Thread::start(body1, &uncontrolled, Thread::UNCONTROLLED_THREAD, "Test::free"), 0);
    ASSERT_TRUE(eventually([&] { return controlled.ran && uncontrolled.ran; }));
    EXPECT_TRUE(controlled.control);
    EXPECT_FALSE(uncontrolled.control);
    waitAllEnded(before);
}

// Covers what belongs to one thread: its object, number, remote machine and current transaction.
// The test leaves the machine and transaction pointers null again, because the main thread's
// object outlives it.
TEST(ThreadStateTest, PerThreadStateAndIdentity) {
    EXPECT_EQ(Thread::origin_thread, Thread::getThread()) << "the test runs on the main thread";
    EXPECT_EQ(Thread::origin_thread->threadId(), Thread::currentThreadId());

    Thread* me = Thread::getThread();
    ASSERT_NE(nullptr, me);
    // Made-up addresses are enough, because the test only compares the pointers and never
    // dereferences them.
    Machine* machine = reinterpret_cast<Machine*>(0x1000);
    me->remoteMachine(machine);
    EXPECT_EQ(machine, me->remoteMachine());
    me->remoteMachine(nullptr);

    TransAction* outer = reinterpret_cast<TransAction*>(0x2000);
    TransAction* inner = reinterpret_cast<TransAction*>(0x3000);
    // setTransaction returns the transaction it replaces, which lets nested callers save and
    // restore: null gives way to outer, outer to inner, and restoring the saved pointer brings
    // outer back.
    EXPECT_EQ(nullptr, me->setTransaction(outer));
    TransAction* saved = me->setTransaction(inner);
    EXPECT_EQ(outer, saved);
    EXPECT_EQ(inner, me->transaction());
    me->restoreTransaction(saved);
    EXPECT_EQ(outer, me->transaction());
    me->restoreTransaction(nullptr);

    int main_id = Thread::currentThreadId();
    int other_id = -1;
    // Starts as a non-null value so that the null expected later can only have come from
    // getThread().
    Thread* other_thread = reinterpret_cast<Thread*>(1);
    std::thread foreign([&] {
        other_thread = Thread::getThread();
        other_id = Thread::currentThreadId();
        EXPECT_EQ(other_id, Thread::currentThreadId()) << "stable";
    });
    foreign.join();
    EXPECT_EQ(nullptr, other_thread) << "a thread the framework did not start has no object";
    EXPECT_GE(other_id, 0);
    EXPECT_NE(main_id, other_id);
}

// ---- the global control lock as a baton ----

// Each blocking wait a controlled thread can make. The waiter blocks in it
// holding the baton; a second controlled thread must then get the baton and
// release the waiter.
struct Rig {
    Mutex mutex;
    Condition cond{mutex};
    bool flag = false;  // under mutex
    Semaphore sem{0, 0};
    Event event;
    std::atomic<bool> waiter_in{false};
    std::atomic<bool> waiter_out{false};
    std::atomic<bool> releaser_ran{false};
    // Sampled from waiter_out as the releaser's first step. A waiter that kept the baton through
    // its wait would already be out by then, and this would stay false.
    std::atomic<bool> waiter_still_waiting_when_releaser_ran{false};
    // Whether the waiter held the control lock again straight after its wait returned.
    std::atomic<bool> control_back{false};
    int kind = 0;
};

// The order must match the names array in the test, which is indexed by these values, and the loop
// there runs from the first to the last of them.
enum WaitKind { COND_WAIT, COND_TIMED_WAIT, SEMAPHORE_P, EVENT_WAIT, MUTEX_CONTENTION, SELECT_DELAY };

void waiterBody(void* arg) {
    Rig* r = static_cast<Rig*>(arg);
    switch (r->kind) {
    case COND_WAIT:
        // The mutex is held from before waiter_in is set until the wait gives it up, so the
        // releaser cannot set the flag and signal in between. The loop on the flag also covers
        // spurious wakeups.
        r->mutex.lock();
        r->waiter_in = true;
        while (!r->flag) r->cond.wait();
        r->mutex.unlock();
        break;
    case COND_TIMED_WAIT:
        r->mutex.lock();
        // The 60 second limit is far longer than the 10 seconds the test polls, so a waiter that
        // is never signalled fails the test instead of slipping through on its own timeout.
        r->waiter_in = true;
        while (!r->flag) r->cond.timed_wait(60000);
        r->mutex.unlock();
        break;
    case SEMAPHORE_P:
        r->waiter_in = true;
        r->sem.p();
        break;
    case EVENT_WAIT:
        r->waiter_in = true;
        r->event.wait();
        break;
    case MUTEX_CONTENTION:
        r->waiter_in = true;
        r->mutex.lock();  // held by the releaser's starter until the releaser ran
        r->mutex.unlock();
        break;
    case SELECT_DELAY:
        r->waiter_in = true;
        // Nobody releases this wait. It ends by itself after a second, and the releaser has to run
        // within that time.
        Timer::selectDelay(1000);
        break;
    }
    r->control_back = Thread::holdsControl();
    r->waiter_out = true;
}

void releaserBody(void* arg) {
    Rig* r = static_cast<Rig*>(arg);
    r->waiter_still_waiting_when_releaser_ran = !r->waiter_out;
    r->releaser_ran = true;
    switch (r->kind) {
    case COND_WAIT:
    case COND_TIMED_WAIT:
        r->mutex.lock();
        r->flag = true;
        r->cond.signal();
        r->mutex.unlock();
        break;
    case SEMAPHORE_P: r->sem.v(); break;
    case EVENT_WAIT: r->event.post(0); break;
    // Mutex contention is released by the test thread, which owns the mutex, and the delay simply
    // runs out, so neither needs anything done here.
    default: break;
    }
}

// Runs the same sequence for each kind of wait: start the waiter, let it block, start the
// releaser, and check that the releaser ran while the waiter was still waiting and that the waiter
// came back with the baton.
TEST(ControlLockTest, ABlockedControlledThreadLetsAnotherRun) {
    const char* names[] = {"Condition::wait", "Condition::timed_wait", "Semaphore::p", "Event::wait",
                           "Mutex contention", "Timer::selectDelay"};
    for (int kind = COND_WAIT; kind <= SELECT_DELAY; ++kind) {
        SCOPED_TRACE(names[kind]);
        int before = Thread::active_thread_count();
        Rig rig;
        rig.kind = kind;
        // Locked before the waiter starts so that its lock() has to block; the test unlocks it
        // only after the releaser has run.
        if (kind == MUTEX_CONTENTION) rig.mutex.lock();
        ASSERT_GE(Thread::start(waiterBody, &rig, Thread::CONTROLLED_THREAD, "Test::waiter"), 0);
        ASSERT_TRUE(eventually([&] { return rig.waiter_in.load(); }));
        // waiter_in is set just before the blocking call, so a short pause gives the waiter time
        // to enter it. The delay case skips this to keep its one-second window for the releaser.
        if (kind != SELECT_DELAY) pause(20);  // into the wait
        ASSERT_GE(Thread::start(releaserBody, &rig, Thread::CONTROLLED_THREAD, "Test::releaser"), 0);
        ASSERT_TRUE(eventually([&] { return rig.releaser_ran.load(); }));
        EXPECT_TRUE(rig.waiter_still_waiting_when_releaser_ran) << "the releaser waited for the waiter's baton";
        if (kind == MUTEX_CONTENTION) rig.mutex.unlock();
        ASSERT_TRUE(eventually([&] { return rig.waiter_out.load(); }));
        EXPECT_TRUE(rig.control_back) << "the baton is taken back after the wait";
        waitAllEnded(before);
    }
}

std::atomic<int> inside{0};
// The highest value `inside` has reached. Any overlap between two bodies leaves it at 2 or more
// for the rest of the test.
std::atomic<int> most_inside{0};

void busyBody(void*) {
    for (int i = 0; i < 200; ++i) {
        int now = ++inside;
        int seen = most_inside.load();
        // Raises the maximum without losing a concurrent update: a failed exchange reloads `seen`,
        // and the loop stops once the stored value is at least `now`. With now 2 and seen 1 it
        // stores 2; with now 1 and seen 1 it does nothing.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        for (volatile int spin = 0; spin < 200; ++spin) {
        }
        // Counted out before the delay, because others may enter while this thread sleeps. The
        // delay comes at i = 0, 50, 100 and 150.
        --inside;
        if (i % 50 == 0) Timer::selectDelay(1);  // a blocking wait lets the others in
    }
}

TEST(ControlLockTest, ControlledThreadsWorkOneAtATime) {
    int before = Thread::active_thread_count();
    inside = 0;
    most_inside = 0;
    for (int i = 0; i < 4; ++i) ASSERT_GE(Thread::start(busyBody, nullptr, Thread::CONTROLLED_THREAD, "busy"), 0);
    waitAllEnded(before);
    EXPECT_EQ(1, most_inside.load());
}

// Both calls return 1 when they changed the state and 0 when there was nothing to do, so a second
// gain does not nest and one lose undoes it. The test ends without the lock, which later
// controlled threads need.
TEST(ControlLockTest, GainAndLoseReportWhatTheyDid) {
    EXPECT_FALSE(Thread::holdsControl());
    EXPECT_EQ(0, Thread::loseControl());
    EXPECT_EQ(1, Thread::gainControl());
    EXPECT_EQ(0, Thread::gainControl());
    EXPECT_TRUE(Thread::holdsControl());
    EXPECT_EQ(1, Thread::loseControl());
    EXPECT_FALSE(Thread::holdsControl());
}

// ---- synchronize ----

TEST(SynchronizeTest, WaitsForStartedThreadsToReachTheirBodies) {
    int before = Thread::active_thread_count();
    SemaphoreConfig& lock = SemaphoreConfig::theConfigLock();
    std::atomic<bool> writer_holds{false}, let_go{false};
    std::thread writer([&] {
        lock.p();
        writer_holds = true;
        while (!let_go) pause(1);
        lock.v();
    });
    ASSERT_TRUE(eventually([&] { return writer_holds.load(); }));
    Seen s;
    // Starts waiting for the configuration lock the writer holds.
    ASSERT_GE(Thread::start(body1, &s, Thread::UNCONTROLLED_THREAD, "Test::late"), 0);
    std::atomic<bool> synchronized{false};
    std::thread caller([&] {
        Thread::synchronize();
        synchronized = true;
    });
    // Gives an early return time to show itself. A slow machine can only hide such a return, never
    // cause a false failure.
    pause(30);
    EXPECT_FALSE(synchronized);
    let_go = true;
    ASSERT_TRUE(eventually([&] { return synchronized.load(); }));
    caller.join();
    writer.join();
    waitAllEnded(before);
}

// Holds the baton on a foreign thread so that a controlled thread stays queued, then calls
// synchronize() with and without the bypass. Only the call without it has to wait.
TEST(SynchronizeTest, BypassLeavesControlledThreadsOut) {
    int before = Thread::active_thread_count();
    std::atomic<bool> baton_held{false}, let_go{false};
    std::thread holder([&] {
        Thread::gainControl();
        baton_held = true;
        while (!let_go) pause(1);
        Thread::loseControl();
    });
    ASSERT_TRUE(eventually([&] { return baton_held.load(); }));
    Seen s;
    ASSERT_GE(Thread::start(body1, &s, Thread::CONTROLLED_THREAD, "Test::queued"), 0);

    Thread::bypass_controllled_threads = 1;
    Thread::synchronize();  // returns although the controlled thread waits
    // Process-wide setting, so it is cleared before the second synchronize() and before other
    // tests run.
    Thread::bypass_controllled_threads = 0;
    // Confirms that the first synchronize() returned while the controlled thread was still short
    // of its body.
    EXPECT_FALSE(s.ran);

    std::atomic<bool> synchronized{false};
    std::thread caller([&] {
        Thread::synchronize();
        synchronized = true;
    });
    pause(30);
    EXPECT_FALSE(synchronized);
    let_go = true;
    ASSERT_TRUE(eventually([&] { return synchronized.load(); }));
    caller.join();
    holder.join();
    waitAllEnded(before);
    EXPECT_TRUE(s.ran);
}

}  // namespace
