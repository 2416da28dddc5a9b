// The stores in a process whose transactions run as controlled threads: a
// store that syncs, or waits for another caller's sync, gives the global
// control lock up, so the other controlled threads run meanwhile, and
// concurrent callers share one sync. Each sync is held back through the file
// seam (a slow disk) until the test has seen what runs during it.
#include "util/FairShareData.h"
#include "util/FairShareQueue.h"
#include "util/FaultInjectionFiles.h"
#include "util/ObjectQueue.h"

#include "StoreTestSupport.h"
#include "support/WaitUntil.h"
#include "thread/Thread.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

const int kRW = O_RDWR | O_CREAT;

// One controlled thread's call: set `started` once the thread runs (holding
// the control lock), then the call, then `done` with its result.
struct ControlledCall {
    std::function<int()> call;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> rc{-99};
};

void runCall(void* arg)
{
    ControlledCall* c = static_cast<ControlledCall*>(arg);
    c->started = true;
    c->rc = c->call();
    c->done = true;
}

bool startControlled(ControlledCall& c)
{
    return Thread::start(runCall, &c, Thread::CONTROLLED_THREAD, "StoreTest::call") >= 0;
}

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    return qvharness::waitUntil(done, ms, 1);
}

// A second controlled thread runs while the first is in a held sync of its
// change. The stores, files and calls are left behind when a thread never
// ended, so that it never runs on freed ones.
TEST(StoreUnderControlLock, ASecondControlledThreadRunsWhileTheFirstIsInItsSync)
{
    struct Case {
        const char* what;
        // The calls use the record store or the fair-share store, both over
        // one file seam; `appends`: the second call's record reaches its
        // file while the first call is in its sync.
        bool appends;
        std::function<int(ObjectQueue&, FairShareQueue&)> first, second;
    } cases[] = {
        {"work that does not use the store", false,
         [](ObjectQueue& q, FairShareQueue&) { return q.storeRecord(1, 1, "first", 5); },
         [](ObjectQueue&, FairShareQueue&) { return 0; }},
        {"a change of the same store", true,
         [](ObjectQueue& q, FairShareQueue&) { return q.storeRecord(1, 1, "first", 5); },
         [](ObjectQueue& q, FairShareQueue&) { return q.storeRecord(1, 2, "second", 6); }},
        {"a read of the same store", false,
         [](ObjectQueue& q, FairShareQueue&) { return q.getNextID() > 0 ? 0 : -1; },
         [](ObjectQueue& q, FairShareQueue&) { return q.hasRecord(1, 1) ? -1 : 0; }},
        // The second waits for the fair-share store's own mutex, which the
        // first holds through its sync: it must not keep the control lock
        // while it waits, or the first never gets it back.
        {"an entry of the same fair-share store", false,
         [](ObjectQueue&, FairShareQueue& f) {
             FairShareData alice("alice", FairShareData::FAIRSHARE_USER, 1, 1);
             return f.store(alice);
         },
         [](ObjectQueue&, FairShareQueue& f) {
             FairShareData bob("bob", FairShareData::FAIRSHARE_USER, 2, 2);
             return f.store(bob);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir* spool = new ScratchDir;
        FaultInjectionFiles* files = new FaultInjectionFiles;
        ObjectQueue* q = new ObjectQueue(spool->root().c_str(), "qv_store", kRW, 0660, nullptr, files);
        FairShareQueue* f = new FairShareQueue(spool->root().c_str(), kRW, 0660, nullptr, files);
        ASSERT_TRUE(q->isOpen() && f->isOpen());
        ControlledCall* first = new ControlledCall;
        ControlledCall* second = new ControlledCall;
        first->call = [call = c.first, q, f] { return call(*q, *f); };
        second->call = [call = c.second, q, f] { return call(*q, *f); };

        files->holdSyncs();
        ASSERT_TRUE(startControlled(*first));
        ASSERT_TRUE(waitFor([&] { return files->counts().syncsHeld == 1; })) << "the first never synced";
        int64_t writes = files->counts().writes;
        ASSERT_TRUE(startControlled(*second));
        EXPECT_TRUE(waitFor([&] { return second->started.load(); }))
            << "the second did not run while the first was in its sync";
        if (c.appends) {
            EXPECT_TRUE(waitFor([&] { return files->counts().writes == writes + 1; }))
                << "the second's record was not written while the first was in its sync";
        }
        EXPECT_FALSE(first->done.load());
        EXPECT_EQ(1, files->counts().syncsHeld);
        files->releaseSyncs();

        bool ended = waitFor([&] { return first->done.load() && second->done.load(); }, 30000);
        EXPECT_TRUE(ended) << "a call never returned once the sync was let through";
        if (!ended)
            continue;
        EXPECT_EQ(0, first->rc.load());
        EXPECT_EQ(0, second->rc.load());
        delete first;
        delete second;
        delete f;
        delete q;
        delete files;
        delete spool;
    }
}

// Sixteen controlled threads each make a change while the first change's sync
// is held: all sixteen records are written meanwhile, and one more sync makes
// the other fifteen durable.
TEST(StoreUnderControlLock, SixteenControlledWritersShareOneSync)
{
    const int kWriters = 16;
    ScratchDir* spool = new ScratchDir;
    FaultInjectionFiles* files = new FaultInjectionFiles;
    ObjectQueue* q = new ObjectQueue(spool->root().c_str(), "qv_store", kRW, 0660, nullptr, files);
    ASSERT_TRUE(q->isOpen());
    std::vector<std::unique_ptr<ControlledCall>> calls;
    for (int i = 0; i < kWriters; i++) {
        calls.emplace_back(new ControlledCall);
        calls.back()->call = [q, i] { return q->storeRecord(1, i + 1, "w", 1); };
    }
    FaultInjectionFiles::Counts before = files->counts();
    files->holdSyncs();
    for (auto& c : calls)
        ASSERT_TRUE(startControlled(*c));
    EXPECT_TRUE(waitFor([&] { return files->counts().writes == before.writes + kWriters; }))
        << files->counts().writes - before.writes << " of " << kWriters << " written during the first sync";
    EXPECT_EQ(1, files->counts().syncsHeld);
    files->releaseSyncs();

    bool ended = waitFor(
        [&] {
            for (auto& c : calls)
                if (!c->done.load())
                    return false;
            return true;
        },
        30000);
    ASSERT_TRUE(ended) << "a writer never returned";
    for (int i = 0; i < kWriters; i++)
        EXPECT_EQ(0, calls[i]->rc.load()) << "writer " << i;
    EXPECT_EQ(2, files->counts().syncs - before.syncs);
    Records r;
    EXPECT_EQ(kWriters, scanAll(*q, r));
    delete q;
    delete files;
    delete spool;
}

// The error function acts on its owner's state, which the control lock
// guards: a controlled thread's change that fails calls it holding the lock,
// though the change itself gave the lock up, and the store is usable by the
// next controlled caller afterwards.
std::atomic<int> errorCalls{0};
std::atomic<int> errorCallsHoldingControl{0};

void countError(const char*)
{
    errorCalls++;
    if (Thread::holdsControl())
        errorCallsHoldingControl++;
}

TEST(StoreUnderControlLock, AFailedChangeCallsTheErrorFunctionHoldingTheControlLock)
{
    struct Case {
        const char* what;
        std::function<void(FaultInjectionFiles&)> arm;
    } cases[] = {
        {"a failed write", [](FaultInjectionFiles& f) { f.failWrite(1, false); }},
        {"a failed sync", [](FaultInjectionFiles& f) { f.failSync(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir spool;
        FaultInjectionFiles files;
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, countError, &files);
        ASSERT_TRUE(q.isOpen());
        errorCalls = 0;
        errorCallsHoldingControl = 0;
        c.arm(files);
        ControlledCall failing, next;
        failing.call = [&q] { return q.storeRecord(1, 1, "lost", 4); };
        next.call = [&q] { return q.storeRecord(1, 2, "kept", 4); };
        ASSERT_TRUE(startControlled(failing));
        ASSERT_TRUE(waitFor([&] { return failing.done.load(); })) << "the failing change never returned";
        EXPECT_EQ(-1, failing.rc.load());
        EXPECT_EQ(1, errorCalls.load());
        EXPECT_EQ(1, errorCallsHoldingControl.load());
        ASSERT_TRUE(startControlled(next));
        ASSERT_TRUE(waitFor([&] { return next.done.load(); })) << "the next change never returned";
        EXPECT_EQ(0, next.rc.load());
    }
}

} // namespace
