/*
 * Checks the per-thread counting of the configuration lock, mostly on a local lock and in one case
 * on the process-wide one. Where the order between threads matters, a test polls with eventually()
 * until an atomic or the state text shows that the other thread has got there. The results are
 * read from return codes, hold and reader counts, state() and the captured log.
 */
#include "thread/SemaphoreConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {

TEST(SemaphoreConfigTest, ARepeatedSharedHoldDoesNotQueueBehindAWaitingWriter) {
    SemaphoreConfig lock;
    // Set to 1 when the first hold is taken, 2 when the writer is queued, and 3 when both holds
    // are released.
    std::atomic<int> step{0};
    std::atomic<bool> writer_in{false};

    std::thread reader([&] {
        lock.pr();
        step = 1;
        while (step != 2) pause(1);  // a writer queues meanwhile
        lock.pr();                   // a plain Semaphore would wait here for ever
        EXPECT_EQ(2, lock.holdCount());
        // The second pr() has returned with the writer still outside, so it was counted and did
        // not wait its turn.
        EXPECT_FALSE(writer_in);
        lock.v();
        EXPECT_FALSE(writer_in) << "one of two holds released: the lock is still held";
        lock.v();
        step = 3;
    });
    ASSERT_TRUE(eventually([&] { return step == 1; }));
    std::thread writer([&] {
        lock.p();
        writer_in = true;
        lock.v();
    });
    // Only the state text tells that the writer has begun to wait. Moving to step 2 sooner could
    // let the second pr() run with nobody queued, and the test would prove nothing.
    ASSERT_TRUE(eventually([&] { return std::string(lock.state()) == "Shared Lock, Write Pending"; }));
    step = 2;
    ASSERT_TRUE(eventually([&] { return step == 3; }));
    writer.join();
    reader.join();
    EXPECT_TRUE(writer_in);
    EXPECT_STREQ("Unlocked", lock.state());
}

TEST(SemaphoreConfigTest, ReleaseDropsWhicheverHoldTheThreadHas) {
    SemaphoreConfig lock;
    lock.p();
    lock.p();  // a write holder asking again is counted, not deadlocked
    lock.pr();
    EXPECT_EQ(3, lock.holdCount());
    EXPECT_TRUE(lock.holdsWrite());
    lock.v();
    lock.v();
    // The count went 3, 2, 1. The hold left over is still exclusive, although one of the three was
    // asked for with pr().
    EXPECT_STREQ("Exclusive Lock", lock.state());
    lock.v();
    EXPECT_STREQ("Unlocked", lock.state());
    EXPECT_EQ(0, lock.holdCount());

    lock.pr();
    EXPECT_FALSE(lock.holdsWrite());
    EXPECT_EQ(1, lock.reader_count());
    lock.v();
    EXPECT_EQ(0, lock.reader_count());
    EXPECT_EQ(1, lock.value());
}

TEST(SemaphoreConfigTest, AReleaseByAThreadHoldingNothingIsATracedNoOp) {
    // release() writes its text only under this flag, so the count of 1 below depends on it.
    CapturedLog captured(LOCK_TRACE_FLAG);
    SemaphoreConfig lock;
    std::atomic<bool> held{false}, done{false};
    std::thread reader([&] {
        lock.pr();
        held = true;
        while (!done) pause(1);
        lock.v();
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    EXPECT_EQ(-1, lock.v());  // this thread holds nothing
    EXPECT_EQ(1, lock.reader_count()) << "the other thread's hold is untouched";
    EXPECT_STREQ("Shared Lock", lock.state());
    EXPECT_EQ(1, captured.log().count("releases the Configuration Lock without holding it"));

    // The reader keeps its hold until here, so that the checks above run while another thread has
    // the lock.
    done = true;
    reader.join();
    EXPECT_STREQ("Unlocked", lock.state());
}

TEST(SemaphoreConfigTest, WriteAskedByASharedHolderTradesTheHold) {
    // The trade is reported at D_ALWAYS, so the lock trace flag is not needed here.
    CapturedLog captured(D_ALWAYS);
    SemaphoreConfig lock;
    lock.pr();
    lock.pr();
    lock.p();
    EXPECT_TRUE(lock.holdsWrite());
    EXPECT_EQ(1, lock.holdCount());
    EXPECT_EQ(1, captured.log().count("while holding it shared (2 holds)"));
    lock.v();
    EXPECT_STREQ("Unlocked", lock.state());
    EXPECT_EQ(-1, lock.v()) << "the traded shared holds are gone";
}

TEST(SemaphoreConfigTest, PromoteAndDemoteFollowTheThreadsHold) {
    SemaphoreConfig lock;
    EXPECT_EQ(-1, lock.promote()) << "nothing held";
    lock.pr();
    // The only reader has nobody to wait for, so promote() returns at once on a single thread.
    EXPECT_EQ(0, lock.promote());
    EXPECT_TRUE(lock.holdsWrite());
    EXPECT_EQ(0, lock.demote());
    EXPECT_FALSE(lock.holdsWrite());
    // After the demotion the thread counts as a reader again. Neither call changed its count of 1,
    // so one v() is enough.
    EXPECT_EQ(1, lock.reader_count());
    lock.v();
    EXPECT_STREQ("Unlocked", lock.state());
}

// The reconfiguration's write lock waits for the threads that hold the lock
// shared, and the traced helpers write the configuration lock's own texts.
TEST(SemaphoreConfigTest, TheWriteLockWaitsForSharedHoldersWithTheConfigurationTraces) {
    CapturedLog captured(LOCK_TRACE_FLAG | LOCK_RECORD_FLAG);
    // The records and the configuration lock are shared by the whole process, so records left from
    // earlier cases would spoil the totals below.
    clearLockRecords();
    SemaphoreConfig& lock = SemaphoreConfig::theConfigLock();
    std::atomic<int> holding{0};
    std::atomic<bool> release{false}, writer_done{false};
    std::vector<std::thread> transactions;
    for (int i = 0; i < 2; ++i) {
        transactions.emplace_back([&] {
            SemaphoreConfig::lockConfigRead("int Transaction::run()", 10);
            ++holding;
            while (!release) pause(1);
            SemaphoreConfig::unlockConfig("int Transaction::run()", 20);
        });
    }
    // Both readers must be in before the writer starts; its first text is expected to say Shared
    // Lock.
    ASSERT_TRUE(eventually([&] { return holding == 2; }));
    std::thread sighup([&] {
        SemaphoreConfig::lockConfigWrite("virtual void WmDaemon::handleSighup()");
        writer_done = true;
        SemaphoreConfig::unlockConfig("virtual void WmDaemon::handleSighup()");
    });
    ASSERT_TRUE(eventually([&] { return std::string(lock.state()) == "Shared Lock, Write Pending"; }));
    // Gives a writer let in too early the time to set writer_done.
    pause(20);
    EXPECT_FALSE(writer_done);
    release = true;
    for (std::thread& t : transactions) t.join();
    sighup.join();
    EXPECT_TRUE(writer_done);
    EXPECT_STREQ("Unlocked", lock.state());

    CaptureLog& log = captured.log();
    // The text is cut before the state, because the second reader may find the lock either free or
    // already shared.
    EXPECT_EQ(2, log.count("LOCK: int Transaction::run(): Attempting to lock Configuration for read, "
                           "(Current state is "));
    // The count is left open as well: a reader may see 1 or 2 here, depending on when the other
    // gets in.
    EXPECT_EQ(2, log.count("int Transaction::run(): Got Configuration read lock, (Current state is Shared "
                           "Lock, shared locks = "));
    EXPECT_EQ(1, log.count("LOCK: virtual void WmDaemon::handleSighup(): Attempting to lock Configuration "
                           "for write, (Current state is Shared Lock)\n"));
    EXPECT_EQ(1, log.count("virtual void WmDaemon::handleSighup(): Got Configuration write lock, (Current "
                           "state is Exclusive Lock)\n"));
    // These values are certain: the writer gets in only after both readers have left, and nobody
    // takes the lock after it.
    EXPECT_EQ(1, log.count("LOCK: virtual void WmDaemon::handleSighup(): Unlocked Configuration, (Current "
                           "state is Unlocked, remaining shared locks = 0)\n"));

    struct Count {
        int request = 0, hold = 0, release = 0;
        static void add(const LOCK_RECORD& r, void* self) {
            // Records of other locks may be visited too, so they are told apart by their
            // description.
            if (r.desc != "Configuration Lock") return;
            Count* c = static_cast<Count*>(self);
            if (r.state == LOCK_REQUEST) ++c->request;
            if (r.state == LOCK_HOLD) ++c->hold;
            if (r.state == LOCK_RELEASE && r.type == 2) ++c->release;
        }
    } counted;
    visitLockRecords(&Count::add, &counted);
    // Two readers and one writer each leave one request, one hold and one release, which makes
    // three of each.
    EXPECT_EQ(3, counted.request);
    EXPECT_EQ(3, counted.hold);
    EXPECT_EQ(3, counted.release);
}

}  // namespace
