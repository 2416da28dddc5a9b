// The start daemons' versions as the resource manager's forwarding stores
// them, in one process: each machine's version and last known version, its
// changed field, and the waiters on startd_upd_cond, woken only by a change.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "start/ForwardStartdInfoInboundTransaction.h"
#include "ScheddMachine.h"
#include "WmDaemon.h"
#include "support/WaitUntil.h"

namespace {

WmDaemon& wm() { return *WmDaemon::theWmDaemon; }

ScheddMachine* machineNamed(const std::string& name) {
    return dynamic_cast<ScheddMachine*>(Machine::get_machine(name.c_str()));
}

bool store(const std::vector<std::string>& names, const std::vector<int>& numbers) {
    Vector<string> n;
    Vector<int> v;
    for (const std::string& s : names) n.insert(string(s.c_str()));
    for (int i : numbers) v.insert(i);
    return ForwardStartdInfoInboundTransaction::storeVersions(wm(), n, v);
}

TEST(StartdVersionsTest, EachPairPresentIsStoredAndMinusOneKeepsTheLastKnown) {
    ScheddMachine* a = machineNamed("versions-a");
    ScheddMachine* b = machineNamed("versions-b");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_TRUE(store({"versions-a", "versions-b"}, {230, 229}));
    EXPECT_EQ(230, a->getVersion());
    EXPECT_EQ(229, b->getLastKnownVersion());
    EXPECT_TRUE(a->changeBits().isSet(QV_VarProtocol));

    a->changeBits().resetAll();
    EXPECT_FALSE(store({"versions-a"}, {230}));
    EXPECT_FALSE(a->changeBits().isSet(QV_VarProtocol));

    EXPECT_TRUE(store({"versions-b"}, {-1}));
    EXPECT_EQ(-1, b->getVersion());
    EXPECT_EQ(229, b->getLastKnownVersion());

    // Fewer versions than names: the name without one keeps its version.
    EXPECT_TRUE(store({"versions-a", "versions-b"}, {231}));
    EXPECT_EQ(231, a->getVersion());
    EXPECT_EQ(-1, b->getVersion());
    EXPECT_EQ(229, b->getLastKnownVersion());
}

TEST(StartdVersionsTest, AWaiterWakesOnlyAfterAChangeAndTheQueryEndsEitherWay) {
    struct Case {
        const char* what;
        int version;
        bool wakes;
    } cases[] = {{"a new version", 228, true}, {"the same version", 228, false},
                 {"another one", 227, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> waiting{false};
        int rc = -1;
        wm().startd_upd_mtx.lock();
        wm().is_query_on_way = 1;
        wm().startd_upd_mtx.unlock();
        std::thread waiter([&] {
            wm().startd_upd_mtx.lock();
            waiting = true;
            // One wait: woken (0) or timed out, no predicate to retest.
            rc = wm().startd_upd_cond.timed_wait(c.wakes ? 10000 : 500);
            wm().startd_upd_mtx.unlock();
        });
        ASSERT_TRUE(qvharness::waitUntil([&] { return waiting.load(); }, 10000));
        // The waiter holds the mutex until it waits; the store takes it.
        store({"versions-wait"}, {c.version});
        waiter.join();
        EXPECT_EQ(c.wakes ? 0 : ETIMEDOUT, rc);
        wm().startd_upd_mtx.lock();
        EXPECT_EQ(0, wm().is_query_on_way);
        wm().startd_upd_mtx.unlock();
    }
}

}  // namespace
