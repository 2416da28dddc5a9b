/*
 * Tests the semaphore and the traced calls built on it. The blocking rules are written as tables:
 * runCase() plays each step on one of four Actor threads and then checks which of them are done
 * and which wait in the semaphore, so that a wait is an expected result and not a hang. The other
 * tests cover counts and state texts, many threads using a new lock at once, operations on behalf
 * of another thread, and the texts and records that tracing leaves.
 */
#include "thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {

// A thread that runs the operations it is handed one at a time, so a test can
// see which of them block.
class Actor {
public:
    Actor() : worker([this] { serve(); }) {}
    // An actor still waiting (a failed case) is left behind rather than
    // joined for ever.
    ~Actor() {
        {
            // Taken so that quit cannot change between the worker's test of it and its going to
            // sleep, which would lose the wake-up.
            std::lock_guard<std::mutex> held(lock);
            quit = true;
        }
        wake.notify_all();
        if (eventually([this] { return idle(); }, 2000)) worker.join();
        else worker.detach();
    }
    // Hands over one operation and returns without waiting for it. A second call before the worker
    // has picked up the first would replace it, so callers wait for idle() first.
    void run(std::function<int()> op) {
        std::lock_guard<std::mutex> held(lock);
        pending = std::move(op);
        // Set here and not in the worker, so that idle() is false from the moment run() returns,
        // even if the worker has not woken yet.
        busy = true;
        wake.notify_all();
    }
    bool idle() {
        std::lock_guard<std::mutex> held(lock);
        return !busy;
    }
    // Holds the result of the last finished operation, so it means something only once idle() is
    // true.
    int rc() {
        std::lock_guard<std::mutex> held(lock);
        return last_rc;
    }
    int id() {
        std::lock_guard<std::mutex> held(lock);
        return thread_id;
    }

private:
    void serve() {
        std::unique_lock<std::mutex> held(lock);
        thread_id = Thread::currentThreadId();
        for (;;) {
            wake.wait(held, [this] { return quit || pending; });
            // Looked at before quit, so an operation already handed over is still run when the
            // actor is being destroyed.
            if (pending) {
                std::function<int()> op = std::move(pending);
                pending = nullptr;
                // The operation may block for long, and idle() must be able to answer meanwhile.
                held.unlock();
                int r = op();
                held.lock();
                // Stored under the same lock as busy, so whoever sees the actor idle also sees
                // this result.
                last_rc = r;
                busy = false;
            } else if (quit) {
                return;
            }
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::function<int()> pending;
    bool busy = false;
    bool quit = false;
    int last_rc = 0;
    int thread_id = -1;
    // Declared last because members are built in this order: serve() uses the ones above as soon
    // as the thread starts.
    std::thread worker;
};

enum Op { P, PR, V, PR_PROMOTE, PROMOTE, DEMOTE };

struct Step {
    int actor;
    Op op;
    const char* idle_after;  // the actors done after the step; the others wait
    int rc;                  // the step's result once done; INT_MIN: not checked
};

// One table entry: value and readers are the arguments the semaphore starts with, and the steps
// are played in order.
struct Case {
    const char* name;
    int value;
    int readers;
    std::vector<Step> steps;
};

const int ANY = INT_MIN;

int apply(Semaphore& sem, Op op) {
    switch (op) {
    case P: return sem.p();
    case PR: return sem.pr();
    case V: return sem.v();
    case PR_PROMOTE: return sem.pr_promote();
    case PROMOTE: return sem.promote();
    case DEMOTE: return sem.demote();
    }
    // Reached only by a value outside Op. It differs from the 0 and -1 that the cases expect, so
    // it cannot pass for a result.
    return -2;
}

void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    // Left to leak when a case fails with an actor still waiting on it.
    Semaphore& sem = *new Semaphore(c.value, c.readers);
    std::vector<std::unique_ptr<Actor>> actors;
    // Always four, even if a case uses fewer: an unused actor stays idle and must be listed in
    // each idle_after.
    for (int i = 0; i < 4; ++i) actors.emplace_back(new Actor);
    int n = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        // The step is copied into the operation, which may still be waiting when the loop has
        // moved on to later steps.
        actors[s.actor]->run([&sem, s] { return apply(sem, s.op); });
        std::string idle = s.idle_after;
        for (int i = 0; i < 4; ++i) {
            if (idle.find(char('A' + i)) == std::string::npos) continue;
            // Waits for the actors that should be done, including those that an earlier step left
            // waiting and this one lets in.
            ASSERT_TRUE(eventually([&] { return actors[i]->idle(); })) << "actor " << char('A' + i) << " waits";
        }
        // Every other actor is queued in the semaphore before the next step.
        int queued = 4 - static_cast<int>(idle.size());
        // Polled, because an actor about to block may not have reached the queue yet. For "AD" the
        // count must become 4 - 2 = 2. Without this wait the next step could overtake the queued
        // ones and change the order being tested.
        ASSERT_TRUE(eventually([&] { return sem.waiters() == queued; })) << sem.waiters() << " waiting";
        for (int i = 0; i < 4; ++i) {
            bool should_idle = idle.find(char('A' + i)) != std::string::npos;
            // Checked again once the queue has settled, so an actor that got through when it
            // should wait is caught here.
            ASSERT_EQ(should_idle, actors[i]->idle()) << "actor " << char('A' + i);
        }
        // A step that leaves its own actor waiting has no result yet, so the tables give ANY for
        // it.
        if (s.rc != ANY) {
            EXPECT_EQ(s.rc, actors[s.actor]->rc());
        }
    }
    // Every actor must be done: the case ends with nobody waiting.
    for (auto& a : actors) ASSERT_TRUE(eventually([&] { return a->idle(); }));
    // Joins the threads before the semaphore is deleted, since their operations run on it.
    actors.clear();
    delete &sem;
}

// Used as indexes into the actors; they match the letters 'A' + i in idle_after.
enum { A, B, C, D };

TEST(SemaphoreTest, ReadWriteSemantics) {
    // How to read a case, taking the second: A holds shared, B's write waits, and C's read waits
    // behind B although a reader is in, so only "AD" are idle. A's release lets B in, giving
    // "ABD", and B's release lets C in. In the Semaphore(0, 2) case the two starting readers
    // belong to no actor: B and C release them, and A's write gets in at the second v(). A case
    // may end with holds still taken, but not with an actor waiting.
    const Case cases[] = {
        {"shared holds coexist; a writer waits for all of them", 1, 0,
         {{A, PR, "ABCD", 0}, {B, PR, "ABCD", 0}, {C, P, "ABD", ANY}, {A, V, "ABD", 0}, {B, V, "ABCD", 0}}},
        {"readers queue behind a waiting writer", 1, 0,
         {{A, PR, "ABCD", 0}, {B, P, "ACD", ANY}, {C, PR, "AD", ANY}, {A, V, "ABD", 0}, {B, V, "ABCD", 0}}},
        {"a writer excludes a writer", 1, 0, {{A, P, "ABCD", 0}, {B, P, "ACD", ANY}, {A, V, "ABCD", 0}}},
        {"promote waits for the other readers and keeps new ones out", 1, 0,
         {{A, PR, "ABCD", 0},
          {B, PR, "ABCD", 0},
          {A, PROMOTE, "BCD", ANY},
          {C, PR, "BD", ANY},
          {B, V, "ABD", 0},
          {A, DEMOTE, "ABCD", 0}}},
        {"a second promotion fails at once", 1, 0,
         {{A, PR, "ABCD", 0}, {B, PR, "ABCD", 0}, {A, PROMOTE, "BCD", ANY}, {B, PROMOTE, "BCD", -1},
          {B, V, "ABCD", 0}}},
        {"one promotable reader at a time; its promote always succeeds", 1, 0,
         {{A, PR_PROMOTE, "ABCD", 0},
          {C, PR, "ABCD", 0},
          {B, PR_PROMOTE, "ACD", ANY},
          {C, PROMOTE, "ACD", -1},
          {A, PROMOTE, "CD", ANY},
          {C, V, "ACD", 0},
          {A, V, "ABCD", 0}}},
        {"a value-0 semaphore is posted by another thread", 0, 0, {{A, P, "BCD", ANY}, {B, V, "ABCD", 0}}},
        {"Semaphore(0, 2) is taken for write after two releases", 0, 2,
         {{A, P, "BCD", ANY}, {B, V, "BCD", 0}, {C, V, "ABCD", 0}}},
        {"demote lets queued readers in, not past a waiting writer", 1, 0,
         {{A, P, "ABCD", 0},
          {B, PR, "ACD", ANY},
          {A, DEMOTE, "ABCD", 0},
          {C, P, "ABD", ANY},
          {D, PR, "AB", ANY},
          {A, V, "AB", 0},
          {B, V, "ABC", 0},
          {C, V, "ABCD", 0}}},
        {"demote without an exclusive hold fails", 1, 0, {{A, PR, "ABCD", 0}, {A, DEMOTE, "ABCD", -1}}},
    };
    // A failed ASSERT inside runCase() returns from that function only, so the remaining cases
    // still run.
    for (const Case& c : cases) runCase(c);
}

TEST(SemaphoreTest, StateCountsAndWriteHolder) {
    Semaphore sem(1, 0);
    EXPECT_STREQ("Unlocked", sem.state());
    EXPECT_EQ(1, sem.value());
    EXPECT_EQ(-1, sem.getWriteLockHolder());

    sem.p();
    EXPECT_STREQ("Exclusive Lock", sem.state());
    EXPECT_EQ(0, sem.value());
    EXPECT_EQ(Thread::currentThreadId(), sem.getWriteLockHolder());
    sem.v();

    sem.pr();
    sem.pr();
    EXPECT_STREQ("Shared Lock", sem.state());
    EXPECT_EQ(2, sem.reader_count());
    // Shared holders are not recorded by thread, so there is no writer to name.
    EXPECT_EQ(-1, sem.getWriteLockHolder());
    sem.v();
    sem.v();
    EXPECT_EQ(1, sem.value());
    EXPECT_EQ(0, sem.reader_count());

    // Starting readers count as holders at once. No operation has run on this semaphore, so its
    // counts come straight from the starting numbers.
    Semaphore held(0, 3);
    EXPECT_EQ(3, held.reader_count());
    EXPECT_EQ(0, held.value());
    EXPECT_STREQ("Shared Lock", held.state());

    // Locks are numbered in the order they are made.
    Semaphore later(1, 0);
    EXPECT_GT(later.lockId(), sem.lockId());
}

// A lock is made on its first use: threads that first take it at the same
// moment all take the same one, so it still excludes them from each other.
TEST(SemaphoreTest, ThreadsFirstTakingALockTogetherShareOneLock) {
    const int kThreads = 8, kRounds = 200;
    // The race exists only at a lock's first use, so each round needs a new semaphore, and many
    // rounds make a bad interleaving likely to show.
    for (int round = 0; round < kRounds; round++) {
        Semaphore sem(1, 0);
        std::atomic<int> inside{0}, most{0}, ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&] {
                ready++;
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Holds the threads back until all 8 are running, so that their first p() calls
                // fall close together. The time limit keeps the spin from lasting for ever.
                while (ready.load() < kThreads && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                sem.p();
                // With one common lock this is 1 for every thread. If two threads had each made a
                // lock of their own, both could be inside and one would read 2.
                int now = ++inside;
                if (now > most.load()) most = now;
                inside--;
                sem.v();
            });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(1, most.load()) << "round " << round;
        // Eight pairs of p() and v() on the same lock bring the value back to its start.
        EXPECT_EQ(1, sem.value());
    }
}

TEST(SemaphoreTest, PostReadyOnAHeldSemaphoreReleasesItOnce) {
    Semaphore sem(1, 0);
    sem.p();
    sem.post_ready();
    // The value goes from 0 to 1 and no further: post_ready() on a held lock counts as a single
    // release.
    EXPECT_EQ(1, sem.value());
    EXPECT_STREQ("Unlocked", sem.state());
}

TEST(SemaphoreTest, TheForThreadFormsRecordTheGivenThread) {
    Semaphore sem(1, 0);
    Thread* origin = Thread::origin_thread;
    ASSERT_NE(nullptr, origin);
    std::thread other([&] {
        // Called from a different thread, so the holder recorded can only come from the argument
        // and not from the caller.
        sem.p(origin);
        EXPECT_EQ(origin->threadId(), sem.getWriteLockHolder());
        sem.v(origin);
    });
    other.join();
    EXPECT_EQ(-1, sem.getWriteLockHolder());
}

// ---- the lock trace protocol ----

struct Records {
    std::vector<LOCK_RECORD> taken;
    // Static, with the object passed as a plain pointer, because visitLockRecords() takes a
    // function and hands that pointer back to it.
    static void add(const LOCK_RECORD& r, void* self) { static_cast<Records*>(self)->taken.push_back(r); }
};

// Returns the records of one lock in the order they are visited. Other locks in the process may
// have left records too, hence the filter.
std::vector<LOCK_RECORD> recordsOf(unsigned int lockid) {
    Records all;
    visitLockRecords(&Records::add, &all);
    std::vector<LOCK_RECORD> mine;
    for (const LOCK_RECORD& r : all.taken)
        if (r.lockid == lockid) mine.push_back(r);
    return mine;
}

TEST(LockTraceTest, TracesUnderLockFlagInTheProtocolsTexts) {
    CapturedLog captured(LOCK_TRACE_FLAG);
    clearLockRecords();
    Semaphore sem(1, 0);
    writeLockTraced(sem, "void Step::contextLock(QvStream*)", 1693, "Lock for Step a.1.0");
    unlockTraced(sem, "void Step::contextLock(QvStream*)", 1713, "Lock for Step a.1.0");
    readLockTraced(sem, "reader", 7, "protocol lock");
    readLockTraced(sem, "reader", 8, "protocol lock");
    unlockTraced(sem, "reader", 9, "protocol lock");
    unlockTraced(sem, "reader", 10, "protocol lock");

    // Each taking gives two texts and each release one, so three of each make nine. A release is
    // announced before it happens and still shows the hold it ends: the two readers leave with 2
    // and then 1 shared locks.
    std::vector<std::string> want = {
        "LOCK: (void Step::contextLock(QvStream*), 1693) Attempting to lock Lock for Step a.1.0 for write.  "
        "Current state is Unlocked, 0 shared locks\n",
        "void Step::contextLock(QvStream*), 1693 : Got Lock for Step a.1.0 write lock.  state = Exclusive Lock, "
        "0 shared locks\n",
        "LOCK: (void Step::contextLock(QvStream*), 1713) Releasing lock on Lock for Step a.1.0.  state = "
        "Exclusive Lock, 0 shared locks\n",
        "LOCK: (reader, 7) Attempting to lock protocol lock for read.  Current state is Unlocked, 0 shared locks\n",
        "reader, 7 : Got protocol lock read lock.  state = Shared Lock, 1 shared locks\n",
        "LOCK: (reader, 8) Attempting to lock protocol lock for read.  Current state is Shared Lock, 1 shared "
        "locks\n",
        "reader, 8 : Got protocol lock read lock.  state = Shared Lock, 2 shared locks\n",
        "LOCK: (reader, 9) Releasing lock on protocol lock.  state = Shared Lock, 2 shared locks\n",
        "LOCK: (reader, 10) Releasing lock on protocol lock.  state = Shared Lock, 1 shared locks\n",
    };
    EXPECT_EQ(want, captured.log().taken());
    EXPECT_TRUE(recordsOf(sem.lockId()).empty()) << "D_LOCK alone records nothing";
}

TEST(LockTraceTest, RecordingAloneLogsNoTextAndRecordsEveryStep) {
    CapturedLog captured(LOCK_RECORD_FLAG);
    clearLockRecords();
    Semaphore sem(1, 0);
    readLockTraced(sem, "reader", 1, "globalScheddTreeLock");
    unlockTraced(sem, "reader", 2, "globalScheddTreeLock");
    SEM_WRITE_LOCK(sem, "globalScheddTreeLock");
    SEM_UNLOCK(sem, "globalScheddTreeLock");

    EXPECT_TRUE(captured.log().taken().empty());
    std::vector<LOCK_RECORD> got = recordsOf(sem.lockId());
    // Two rounds of request, hold and release. It must be an ASSERT, since the loop below indexes
    // all six records.
    ASSERT_EQ(6u, got.size());
    struct Want {
        LockState state;
        int type;
        int shared;
        int unlocked;
    };
    // The columns are state, type, shared count and unlocked. A request is recorded before the
    // lock is taken, so it shows 0 shared and unlocked 1. A release is recorded while the lock is
    // still held: 1 shared for the reader, 0 for the writer, and unlocked 0 for both.
    const Want want[] = {{LOCK_REQUEST, 0, 0, 1}, {LOCK_HOLD, 0, 1, 0},    {LOCK_RELEASE, 2, 1, 0},
                         {LOCK_REQUEST, 1, 0, 1}, {LOCK_HOLD, 1, 0, 0},    {LOCK_RELEASE, 2, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].state, got[i].state);
        EXPECT_EQ(want[i].type, got[i].type);
        EXPECT_EQ(want[i].shared, got[i].sharedCount);
        EXPECT_EQ(want[i].unlocked, got[i].unlocked);
        EXPECT_EQ(Thread::currentThreadId(), got[i].threadid);
        EXPECT_STREQ("globalScheddTreeLock", got[i].desc.c_str());
    }
    EXPECT_STREQ("reader", got[0].func_name.c_str());
    EXPECT_EQ(2, got[2].line_no);
    // The macros name the calling function.
    EXPECT_NE(std::string::npos, std::string(got[3].func_name.c_str()).find("RecordingAloneLogsNoText"));
}

TEST(LockTraceTest, TheOperationsThemselvesNeverLog) {
    // All flag bits are on, so a text written under any of them would be captured.
    CapturedLog captured(~0ULL);
    Semaphore sem(1, 0);
    sem.p();
    sem.v();
    sem.pr();
    // The thread is the only reader, so the promotion does not wait, and the demotion has a write
    // hold to give back.
    sem.promote();
    sem.demote();
    sem.v();
    EXPECT_TRUE(captured.log().taken().empty());
}

}  // namespace
