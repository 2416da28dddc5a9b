// The masters' role exchange on the in-process master with the test's Env:
// the handlers of heartbeats, retiring and time-out reports as one table,
// with loopback peers playing the listed masters, and the heartbeat's
// stream fallback toward a master whose address has no route.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "FakePeer.h"
#include "ManagerRoleFixture.h"
#include "MasterCluster.h"
#include "RoleTransactionsIn.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

enum Action { HEARTBEAT_FROM, RETIRING_FROM, TIMEOUT_NAMING, TIMEOUT_FROM_HOSTB };

struct HandlerCase {
    const char* name;
    const char* reader;  // the host whose master this is
    bool daemon;         // its central manager slot is filled first
    bool silent;         // hostA's entry was marked silent by a check
    int seconds;         // the clock moved after the reading
    Action action;
    const char* host;    // the sender, or the manager a report names
    // What follows:
    bool renewed;        // hostA's entry heard from now
    int notices;         // the notices of hostA taken
    int local_notices;
    bool recycled;       // the daemon stopped and a new one started
    int mails;           // "unable to connect" mails
    int requests;        // requests each listed master received
    const char* logged;  // a line written ("" : none checked)
};

class RoleHandlerTest : public ManagerRoleTest, public ::testing::WithParamInterface<HandlerCase> {
protected:
    void SetUp() override {
        ManagerRoleTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        listFor(CM_R, "hostA hostB");
    }
    int unableMails() {
        int n = 0;
        for (const FixtureMaster::Mail& m : master().sentMails())
            if (m.body.find("A local Quiverstack daemon was unable to connect to the central manager on hostA.") !=
                std::string::npos) {
                EXPECT_EQ("Quiverstack Problem", m.subject);
                n++;
            }
        return n;
    }
    // A time-out report naming `manager`, as the driver runs it for `from`.
    void reportTimeout(const std::string& manager, const char* from) {
        datum data = {nullptr, 0};
        {
            QvStream out(&data, XDR_ENCODE);
            string name = manager.c_str();
            ASSERT_TRUE(out.route(name));
            ASSERT_EQ(1, out.close());
        }
        {
            QvStream in(&data, XDR_DECODE);
            CommandDriver<CMtimeoutCommand>::run(in, Machine::get_machine(from), nullptr);
        }
        free(data.dptr);
    }
};

TEST_P(RoleHandlerTest, EachMessageChangesWhatItShould) {
    const HandlerCase& c = GetParam();
    FakePeer a(block, "hostA"), b(block, "hostB");
    ASSERT_TRUE(a.listen(MASTER_STREAM_PORT));
    ASSERT_TRUE(b.listen(MASTER_STREAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs(c.reader));
    master().installHostMap();
    // A report is taken from this machine only.
    NetProcess::setLocalMachine(Machine::get_machine(c.reader));
    if (c.daemon) {
        underReadLock([&] { master().startCentralManager(); });
        ASSERT_TRUE(waitUntil([&] { return spawnsOf(cmName).size() == 1; }, 20000));
    }
    if (c.silent) master().cmr_list[0].state = 0;
    advanceSeconds(c.seconds);
    size_t mails_before = unableMails();
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    underReadLock([&] {
        string host = c.host;
        switch (c.action) {
            case HEARTBEAT_FROM: master().cm_heartbeat(host); break;
            case RETIRING_FROM: master().cm_retiring(const_cast<char*>(host.c_str())); break;
            case TIMEOUT_NAMING: reportTimeout(c.host, c.reader); break;
            case TIMEOUT_FROM_HOSTB: reportTimeout(c.host, "hostB"); break;
        }
    });
    std::string log = captured.log().all();
    if (c.action == HEARTBEAT_FROM) {
        EXPECT_EQ(c.renewed, master().cmr_list[0].time_of_last_heartbeat == now()) << log;
    }
    EXPECT_EQ(c.silent && !c.renewed ? 0 : 1, master().cmr_list[0].state);
    // A refused report runs nothing of its body.
    if (c.action == TIMEOUT_FROM_HOSTB) {
        EXPECT_EQ(0, captured.log().count("CMtimeoutCommand::do_command")) << log;
    }
    EXPECT_EQ(c.notices, captured.log().count("Received CM_NOTIFY. CM machine = hostA")) << log;
    // A notice taken tells the daemons too.
    EXPECT_EQ(c.local_notices + c.notices, captured.log().count("Telling the local daemons that the central manager is"))
        << log;
    if (c.daemon) {
        std::vector<TestEnv::Spawn> spawned = spawnsOf(cmName);
        ASSERT_TRUE(waitUntil([&] { return spawnsOf(cmName).size() == (c.recycled ? 2u : 1u); }, 20000));
        spawned = spawnsOf(cmName);
        EXPECT_EQ(c.recycled, !env->running(spawned[0].pid)) << log;
        if (c.recycled) {
            EXPECT_NE(spawned[0].pid, spawned[1].pid);
        }
    }
    EXPECT_EQ(c.mails, (int)(unableMails() - mails_before)) << log;
    for (FakePeer* peer : {&a, &b}) {
        if (c.requests > 0) {
            EXPECT_TRUE(peer->waitForReceived(1, 20000)) << peer->host();
        }
        int requests = 0;
        for (const Received& r : peer->journal())
            if (r.code == CMrequestCmd) {
                requests++;
                EXPECT_TRUE(r.body.empty());
                EXPECT_EQ(9, r.origin);
            }
        EXPECT_EQ(c.requests, requests) << peer->host() << log;
    }
    if (*c.logged) {
        EXPECT_EQ(1, captured.log().count(c.logged)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RoleHandlerTest,
    ::testing::Values(
        HandlerCase{"AHeardEntryIsOnlyRenewed", "hostB", false, false, 5, HEARTBEAT_FROM, "hostA", true, 0, 0, false,
                    0, 0, "Received heartbeat from machine = hostA"},
        HandlerCase{"ASilentEntryIsHeardAsANotice", "hostB", false, true, 5, HEARTBEAT_FROM, "hostA", true, 1, 0,
                    false, 0, 0, ""},
        HandlerCase{"AnUnlistedSenderChangesNothing", "hostB", false, true, 5, HEARTBEAT_FROM, "hostC", false, 0, 0,
                    false, 0, 0, "hostC is not on the list of the role"},
        HandlerCase{"RetiringWithinAnIntervalLeavesTheDaemon", "hostA", true, false, HEARTBEAT, RETIRING_FROM,
                    "hostB", false, 0, 0, false, 0, 0, "Received CM_retiring from machine = hostB"},
        HandlerCase{"RetiringLaterRecyclesIt", "hostA", true, false, HEARTBEAT + 1, RETIRING_FROM, "hostB", false, 0,
                    0, true, 0, 0, "due to retiring alternate central manager hostB"},
        HandlerCase{"RetiringFromOffTheListIsRefused", "hostA", true, false, HEARTBEAT + 1, RETIRING_FROM, "hostC",
                    false, 0, 0, false, 0, 0, "which is not on the list of the role, is ignored"},
        HandlerCase{"ATimeOutNamingAnotherManagerOnlyTellsTheDaemons", "hostA", true, false, 0, TIMEOUT_NAMING,
                    "hostB", false, 0, 1, false, 0, 0, "does not match master's \"hostA\""},
        HandlerCase{"AnActiveMasterWithItsDaemonMails", "hostA", true, false, 0, TIMEOUT_NAMING, "hostA", false, 0, 0,
                    false, 1, 0, "This machine is an active central manager"},
        HandlerCase{"AnActiveMasterWithoutItAsksEveryMaster", "hostA", false, false, 0, TIMEOUT_NAMING, "hostA",
                    false, 0, 0, false, 0, 1, "Sending CM_REQUEST to 2 potential central managers"},
        HandlerCase{"AStandByAsksEveryMaster", "hostB", false, false, 0, TIMEOUT_NAMING, "hostA", false, 0, 0, false,
                    0, 1, "Sending central manager request to hostB"},
        HandlerCase{"ATimeOutFromAnotherMachineIsRefused", "hostA", false, false, 0, TIMEOUT_FROM_HOSTB, "hostA",
                    false, 0, 0, false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

struct TwinCase {
    const char* name;
    Role role;
    const char* sender;
    bool renewed;
    const char* logged;
};

class TwinHeartbeatTest : public ManagerRoleTest, public ::testing::WithParamInterface<TwinCase> {};

// The heartbeats of the other roles as the driver runs them: the region
// manager's are matched by machine record and taken only from a machine
// that may be a region manager of this machine's region.
TEST_P(TwinHeartbeatTest, TheRolesListIsRenewedFromItsOwnMachinesOnly) {
    const TwinCase& c = GetParam();
    const ManagerRole& r = *ROLES[c.role];
    listFor(c.role, "hostA hostB");
    ASSERT_NO_FATAL_FAILURE(readAs("hostB"));
    master().installHostMap();
    advanceSeconds(5);
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    datum empty = {nullptr, 0};
    underReadLock([&] {
        QvStream in(&empty, XDR_DECODE);
        Machine* from = Machine::get_machine(c.sender);
        if (c.role == RESD_R) CommandDriver<RESDheartbeatCommandIn>::run(in, from, nullptr);
        else CommandDriver<RegMgrheartbeatCommandIn>::run(in, from, nullptr);
    });
    EXPECT_EQ(c.renewed, (master().*r.list)[0].time_of_last_heartbeat == now()) << captured.log().all();
    EXPECT_EQ(1, captured.log().count(c.logged)) << captured.log().all();
}

INSTANTIATE_TEST_SUITE_P(
    Roles, TwinHeartbeatTest,
    ::testing::Values(
        TwinCase{"ResourceManager", RESD_R, "hostA", true,
                 "RESDheartbeatCommandIn::do_command: Received RESDheartbeat from machine = hostA"},
        TwinCase{"RegionManager", REGMGR_R, "hostA", true, "Received heartbeat from machine = hostA"},
        TwinCase{"NoRegionManagerOfTheRegion", REGMGR_R, "hostC", false,
                 "BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine hostC"}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

struct SendCase {
    const char* reader;
    std::vector<int> heartbeats;  // datagrams hostA, hostB, hostC received
};

class HeartbeatSendTest : public ManagerRoleTest, public ::testing::WithParamInterface<SendCase> {};

// Heartbeats go to the masters listed after this one only, as datagrams
// with a credential of their own.
TEST_P(HeartbeatSendTest, GoToTheMastersBehindOnly) {
    const SendCase& c = GetParam();
    listFor(CM_R, "hostA hostB hostC");
    FakePeer a(block, "hostA"), b(block, "hostB"), cc(block, "hostC");
    std::vector<FakePeer*> peers = {&a, &b, &cc};
    for (FakePeer* peer : peers) ASSERT_TRUE(peer->listenDatagrams(MASTER_DGRAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs(c.reader));
    master().installHostMap();
    // The datagrams go from this machine's address.
    NetProcess::setLocalMachine(Machine::get_machine(c.reader));
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    underReadLock([&] { master().send_cm_heartbeats(); });
    int expected = 0;
    for (int n : c.heartbeats) expected += n;
    // As many were queued as the masters behind should get, and each of
    // those got its own.
    EXPECT_EQ(1, captured.log().count("Queuing heartbeats to the " + std::to_string(expected) + " masters"))
        << captured.log().all();
    for (size_t i = 0; i < peers.size(); i++) {
        if (c.heartbeats[i] > 0) {
            ASSERT_TRUE(peers[i]->waitForReceived(c.heartbeats[i], 20000)) << peers[i]->host();
        }
    }
    for (size_t i = 0; i < peers.size(); i++) {
        std::vector<Received> got = peers[i]->journal();
        EXPECT_EQ(c.heartbeats[i], (int)got.size()) << peers[i]->host();
        for (const Received& r : got) {
            EXPECT_EQ(CMheartbeatCmd, r.code);
            EXPECT_EQ(c.reader, r.from);
            EXPECT_GT(r.credential_bytes, 0u);
            EXPECT_TRUE(r.body.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, HeartbeatSendTest,
                         ::testing::Values(SendCase{"hostA", {0, 1, 1}}, SendCase{"hostB", {0, 0, 1}},
                                           SendCase{"hostC", {0, 0, 0}}),
                         [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.reader); });

class HeartbeatFallbackTest : public ManagerRoleTest {};

TEST_F(HeartbeatFallbackTest, AFailedDatagramGoesOnceAsAStreamAndNoMore) {
    if (!clusterNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    // hostZ's address has no route in the test's network namespace.
    config.setMachines({"hostA", "hostB", "hostC", "hostZ"});
    std::string route = "unreachable " + block.addressOf("hostZ") + "/32 table local";
    ASSERT_EQ(0, system(("/usr/sbin/ip route add " + route).c_str()));
    listFor(CM_R, "hostA hostZ");
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    TransActionCounter& counts = Machine::get_machine("hostZ")->transActionCounter();
    auto count = [&](TransActionCounter::countType type) { return counts.getData(type); };
    for (int beat = 1; beat <= 2; beat++) {
        underReadLock([&] { master().send_cm_heartbeats(); });
        ASSERT_TRUE(waitUntil([&] { return count(TransActionCounter::FAILED_CONNECTIONS) >= beat; }, 20000));
        // One datagram attempt, one stream connection that failed, each time.
        EXPECT_EQ(beat, count(TransActionCounter::TOTAL_OUT_TRANSACTIONS));
        EXPECT_EQ(beat, count(TransActionCounter::TOTAL_CONNECTIONS));
        EXPECT_EQ(beat, count(TransActionCounter::FAILED_CONNECTIONS));
    }
    system(("/usr/sbin/ip route del " + route).c_str());
}

}  // namespace
}  // namespace qvharness
