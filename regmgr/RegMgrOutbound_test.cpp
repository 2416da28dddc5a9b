// The region manager's outbound transactions in one process, on a test
// configuration published in the test's own IPC namespace: the heartbeat
// report's body (206) against the resource manager tests' coding of it, the
// forwarded start daemon information (228) to a fake resource manager, the
// heartbeat map (190) as a start daemon reads it, and the forward built
// while start daemon reports take their machines' and groups' locks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdapterHeartbeatMap.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "ForwardStartdInfoOutboundTransaction.h"
#include "LoopbackBlock.h"
#include "RegMgrDaemon.h"
#include "RegMgrInProcessTest.h"
#include "RegionManagerRecords.h"
#include "SendHeartbeatStatus.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "config/MachineGroupBuffer.h"
#include "config/QvAdapterHeartbeat.h"
#include "config/QvMachineGroup.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/RouteWord.h"
#include "support/CapturePrinter.h"
#include "support/ObjectCoding.h"
#include "support/PrivateIpc.h"
#include "support/WaitUntil.h"
#include "thread/SemaphoreConfig.h"

namespace {

using namespace qvharness;

// The alias gives these tests their own suite name; the fixture, with its configuration, daemon
// and lookups, is the shared one.
typedef RegMgrInProcessTest RegMgrOutboundTest;

// ---- 206 ---------------------------------------------------------------

TEST_F(RegMgrOutboundTest, TheHeartbeatReportCarriesEachNamedMachineOnceAsTheResourceManagerReadsIt) {
    // The two machines differ in name, state and heartbeat status, so a body that mixed up their
    // records or their order would not match.
    HeartbeatMachine c{"hostC", "Idle", HB_UP};
    HeartbeatMachine d{"hostD", "Busy", HB_DOWN};
    for (const HeartbeatMachine* m : {&c, &d}) {
        QvMachine* record = machine(m->name.c_str());
        ASSERT_NE(nullptr, record);
        // The record is changed under its machine's lock, as the report takes the same lock,
        // shared, when it codes the machine.
        record->lockMachine("test");
        addHeartbeatRecord(*record, *m);
        record->unlockMachine("test");
    }
    // Each case gives the pairs and the machines expected from them. In the second, nohost has no
    // record and drops out, and hostD stays before hostC because the body follows the order of the
    // pairs, not of the names.
    struct Case {
        const char* name;
        SendHeartbeatStatus::Pairs pairs;
        int destination;
        const char* destination_name;
        std::vector<HeartbeatMachine> machines;  // what the body carries, in order
    } cases[] = {
        {"two pairs of one machine", {{"hostC", "10.0.0.1"}, {"hostC", "10.0.0.2"}}, QV_XactResd, "resource manager", {c}},
        {"an unknown name is skipped", {{"nohost", "10.9.9.9"}, {"hostD", "10.0.0.3"}, {"hostC", "10.0.0.1"}},
         QV_XactResd, "resource manager", {d, c}},
        {"to the central manager", {{"hostC", "10.0.0.1"}}, QV_XactCM, "central manager", {c}},
        {"an invalid destination", {{"hostC", "10.0.0.1"}}, 7, "invalid daemon name", {c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SendHeartbeatStatus t(k.pairs, k.destination);
        ASSERT_TRUE(t.buffered());
        // The count leads the body, so it must be the number of distinct machines found: two pairs
        // of hostC give 1, three pairs with one unknown name give 2.
        EXPECT_EQ((int)k.machines.size(), t.machineCount());
        EXPECT_STREQ(k.destination_name, t.destinationName().c_str());
        // A destination that is neither of the two managers, here 7, is not put into the route
        // word: it reads back as 0.
        EXPECT_EQ(k.destination == 7 ? 0 : k.destination, routeDestination(t.routeFlag()));
        // The expected bytes follow the resource manager's coding, so only the reports meant for
        // it are compared byte by byte.
        if (k.destination == QV_XactResd) {
            std::vector<unsigned char> body(t.body().dptr, t.body().dptr + t.body().dsize);
            EXPECT_EQ(heartbeatReport(k.machines), body);
        }
    }
}

// ---- 228 ---------------------------------------------------------------

TEST_F(RegMgrOutboundTest, TheForwardCarriesOnlyTheGroupsOfTheOwnRegion) {
    FakePeer resmgr(block, "hostB");
    // The peer takes the forward and sends nothing back.
    resmgr.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
    ASSERT_TRUE(resmgr.listen(9618));
    struct Case {
        const char* name;
        const char* east_region;  // of east_group
        std::vector<const char*> carried, left_out;
    } cases[] = {
        {"the own region's group", "r1", {"east_group", "END"}, {"west_group", "loose_group"}},
        {"none of the own region: only END", "r2", {"END"}, {"east_group", "west_group", "loose_group"}},
    };
    // The journal keeps the forwards of earlier cases, so the wait is for n in all: one in the
    // first case, two in the second.
    size_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Only the region of east_group changes between the cases. With r1 it is carried; once it
        // is r2 and the configuration is read again, the own region has no group left and END
        // stands alone.
        config.setStanza("east_group", {"type = machine_group", std::string("region = ") + k.east_region});
        ASSERT_NO_FATAL_FAILURE(read());
        ASSERT_EQ(1, regmgr().queueResourceManager(new ForwardStartdInfoOutboundTransaction()));
        ++n;
        ASSERT_TRUE(waitUntil(
            [&] {
                size_t got = 0;
                for (const Received& r : resmgr.journal()) got += r.code == ForwardStartdInfoTransaction;
                return got >= n;
            },
            10000));
        // The loop runs to the end of the journal, so the newest forward is kept and other
        // transactions are passed over.
        Received last;
        for (const Received& r : resmgr.journal())
            if (r.code == ForwardStartdInfoTransaction) last = r;
        // The low byte E4 is 228, the transaction's number, and the C in the top byte is 12, the
        // resource manager as destination.
        EXPECT_EQ(0xBC0000E4u, last.route_word);
        Bytes body = xdrWords(last.body);
        for (const char* name : k.carried) EXPECT_TRUE(holds(body, name)) << name;
        for (const char* name : k.left_out) EXPECT_FALSE(holds(body, name)) << name;
    }
}

// No fake resource manager listens here, so each attempt fails. The line with 0 attempts left
// marks the last one.
TEST_F(RegMgrOutboundTest, AForwardNobodyTakesIsTriedThreeTimesThenDropped) {
    CapturedDefault log(D_ALWAYS);
    ASSERT_EQ(1, regmgr().queueResourceManager(new ForwardStartdInfoOutboundTransaction()));
    ASSERT_TRUE(waitUntil([&] { return log.log().count("FORWARD_STARTD_INFO: the transfer to the resource manager failed; 0 attempts left.") == 1; }, 20000))
        << log.log().all();
    // Dropped: no fourth attempt follows.
    regmgr().resourceManagerQueue()->drain();
    // The text stops before the number of attempts left, so it matches the line of each attempt,
    // whatever number follows.
    EXPECT_EQ(3, log.log().count("FORWARD_STARTD_INFO: the transfer to the resource manager failed;"));
    EXPECT_EQ(0, log.log().count("NOT IMPLEMENTED"));
}

// Reports take a machine's lock, then its group's; forwards code the
// groups meanwhile. Neither waits for the other for ever.
TEST_F(RegMgrOutboundTest, ForwardsAndReportsDoNotWaitForEachOther) {
    // A deadlock would show as a test that never ends, not as a failed check: either the
    // forwarding loop or the joins would hang.
    const char* label = "ForwardsAndReportsDoNotWaitForEachOther";
    QvMachineGroup* group = QvMachineGroup::find_machine_group("east_group");
    ASSERT_NE(nullptr, group);
    std::vector<QvMachine*> members = {machine("hostA"), machine("hostC"), machine("hostD")};
    for (QvMachine* m : members) group->add_member_machine(m);
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::vector<std::thread> reporters;
    for (QvMachine* m : members)
        reporters.emplace_back([&, m] {
            while (!stop.load()) {
                m->lockMachine(label);
                // The group's lock is taken inside the machine's and given back first. This is the
                // order a forward must not oppose by holding a group while it waits for a machine.
                group->group_lock.p();
                m->refreshAdapterList(1);
                group->group_lock.v();
                m->unlockMachine(label);
                reports++;
            }
        });
    int forwards = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        datum data{nullptr, 0};
        // The configuration stays locked for read while the groups are walked and coded.
        SemaphoreConfig::lockConfigRead(label);
        EXPECT_EQ(1, bufferMachineGroups(data, 0xBC0000E4, [](QvMachineGroup& g) { return g.getMyRegion() == string("r1"); }));
        SemaphoreConfig::unlockConfig(label);
        // Each round starts with an empty datum and gets a new buffer, which the caller frees.
        free(data.dptr);
        forwards++;
    }
    stop.store(true);
    // The reporters use the group and its members, so they are joined before the members are
    // removed and the group's reference is released.
    for (std::thread& t : reporters) t.join();
    for (QvMachine* m : members) group->remove_member_machine(m);
    group->rel_ref(label);
    // Both counts must have moved, or the test would pass without the two sides ever having run.
    EXPECT_GT(forwards, 0);
    EXPECT_GT(reports.load(), 0);
}

// ---- 190 ---------------------------------------------------------------

TEST_F(RegMgrOutboundTest, TheHeartbeatMapReachesTheStartDaemonAsItReadsIt) {
    FakePeer startd(block, "hostB");
    // The start daemon answers the map with an int, here 1.
    startd.answer(AdapterHeartbeatCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(startd.listen(9611));
    QvAdapterHeartbeat* map = new QvAdapterHeartbeat;
    // The test holds its own reference while it fills and queues the map, then drops it without
    // waiting for the send; from there on the transaction has to keep the map alive.
    map->get_ref("test");
    map->setAdapterHeartbeatPort(9690);
    map->setAdapterHeartbeatInterval(30);
    // In each pair the start daemon's interface comes first and the region manager's address on
    // the same subnet second.
    map->insertHeartbeatPair("10.0.0.2", "10.0.0.1");
    map->insertHeartbeatPair("10.1.0.2", "10.1.0.1");
    ASSERT_EQ(1, machine("hostB")->queueStartd(new AdapterHeartbeatMap(map)));
    map->rel_ref("test");
    ASSERT_TRUE(startd.waitForReceived(1));
    Received r = startd.journal()[0];
    EXPECT_EQ((unsigned)routeWord(QV_XactRegMgr, QV_XactStartd, AdapterHeartbeatCmd), r.route_word);

    // The body is read back through the map's own decoding, so port, interval and pairs are
    // checked as a receiver gets them, with the pairs in the order of insertion.
    DecodeStream in(xdrWords(r.body));
    QvAdapterHeartbeat read;
    ASSERT_EQ(1, read.routeFastPath(*in));
    EXPECT_EQ(9690, read.adapterHeartbeatPort());
    EXPECT_EQ(30, read.adapterHeartbeatInterval());
    std::vector<QvAdapterHeartbeat::HeartbeatPair> pairs = read.heartbeatPairs();
    ASSERT_EQ(2u, pairs.size());
    EXPECT_STREQ("10.0.0.2", pairs[0].first.c_str());
    EXPECT_STREQ("10.0.0.1", pairs[0].second.c_str());
    EXPECT_STREQ("10.1.0.2", pairs[1].first.c_str());
    EXPECT_STREQ("10.1.0.1", pairs[1].second.c_str());
}

}  // namespace
