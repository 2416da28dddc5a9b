// Quivr_region_mgr itself hearing heartbeats: on a machine with two
// interfaces beside the loopback, .1/25 and .129/25 of the test's block (a
// pair of linked interfaces in the test's network namespace, left down:
// their addresses reach the loopback and stay out of the block's way), a start
// daemon that follows its map keeps its interfaces and its machine up;
// its silence takes them down, mailed and reported (206) to the central
// manager and the resource manager; datagrams that are no heartbeat are
// logged escaped and at most once a minute.
#include <chrono>
#include <string>
#include <vector>

#include "FakeRegionStartds.h"
#include "RegMgrDaemonTest.h"
#include "support/ObjectCoding.h"

namespace qvharness {
namespace {

class RegMgrHeartbeatDaemonTest : public RegMgrDaemonTest {
protected:
    RegMgrHeartbeatDaemonTest() : startds(block, "hostA", REGMGR_STREAM_PORT), cm(block, "hostB"), rm(block, "hostB") {
        config.setMachines({"hostA", "hostB", "hostC", "hostD"});
        for (const char* h : {"hostA", "hostC"}) config.setMachineLines(h, {"region = r1", "machine_group = g1"});
        config.setStanza("g1", {"type = machine_group", "region = r1"});
        config.set("RAS_LOG_DIRECTORY", "");
        config.set("CENTRAL_MANAGER_LIST", "hostB");
        config.set("ADAPTER_HEARTBEAT_INTERVAL", "1");
        config.set("ADAPTER_HEARTBEAT_RETRIES", "2");
        for (FakePeer* p : {&cm, &rm}) p->answer(SendHeartbeatStatusCmd, FakePeer::Reply::ack(1));
        rm.answer(RegMgrNotifyCmd, FakePeer::Reply::none());
        rm.answer(RegmgrInfoTransaction, FakePeer::Reply::none());
        rm.answer(GetEnergyCoEfficientsCmd, FakePeer::Reply::ack(0));
    }
    void SetUp() override {
        RegMgrDaemonTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!makeInterfaces()) GTEST_SKIP() << "the interfaces could not be made (ip)";
        ASSERT_TRUE(cm.listen(9614));
        ASSERT_TRUE(rm.listen(REGMGR_RESMGR_PORT));
    }
    std::string at(int host) const { return block.prefix() + std::to_string(host); }
    virtual bool makeInterfaces() { return makeOwnInterfaces(); }

    // The 206 `peer` received that name `host`.
    static size_t reportsNaming(const FakePeer& peer, const std::string& host) {
        size_t n = 0;
        for (const Received& r : receivedOf(peer, SendHeartbeatStatusCmd)) {
            Bytes words = xdrWords(r.body);
            std::string body(words.begin(), words.end());
            if (body.find(host) != std::string::npos) n++;
        }
        return n;
    }

    // hostC with eth0 on the first subnet and eth1 on the second, heard.
    void hostCUp() {
        hostCUp({{"eth0", at(3), "255.255.255.128", {}}, {"eth1", at(131), "255.255.255.128", {}}});
    }
    void hostCUp(const std::vector<ReportedAdapter>& adapters) {
        ASSERT_TRUE(startds.listen("hostC"));
        ASSERT_NO_FATAL_FAILURE(startServing());
        // Its start daemon reports first, so that it is available.
        ASSERT_TRUE(startds.report("hostC", Report()));
        ASSERT_TRUE(log.waitForLine("Marking startd available in machine object for hostC", 20000)) << log.text();
        ASSERT_TRUE(startds.sendAdapters("hostC", adapters));
        ASSERT_TRUE(startds.waitForMaps("hostC", 1, 20000)) << log.text();
        ASSERT_EQ(2u, startds.maps("hostC")[0].pairs.size());
        startds.startHeartbeats();
        // Its interfaces came up: the change reaches both managers.
        for (FakePeer* p : {&cm, &rm})
            ASSERT_TRUE(waitUntil([&] { return reportsNaming(*p, "hostC") >= 1; }, 20000)) << log.text();
    }

    FakeRegionStartds startds;
    FakePeer cm, rm;
};

TEST_F(RegMgrHeartbeatDaemonTest, HeartbeatsKeepAMachineUpAndItsSilenceTakesItDown) {
    ASSERT_NO_FATAL_FAILURE(hostCUp());
    // Heard every interval: several ticks pass and nothing goes down.
    long rounds = startds.heartbeatRounds();
    ASSERT_TRUE(waitUntil([&] { return startds.heartbeatRounds() >= rounds + 4; }, 20000));
    EXPECT_EQ(0, log.count("HB: Setting machine hostC to HB_DOWN state")) << log.text();
    EXPECT_EQ(0, log.count("The subnet")) << log.text();

    // One interface silent: its subnet (it is the subnet's one interface)
    // goes down and is mailed each tick; the machine stays up.
    startds.silence(at(3));
    const std::string subnet_down = "The subnet " + at(0) + " is down.";
    ASSERT_TRUE(waitUntil([&] { return log.count(subnet_down) >= 2; }, 20000)) << log.text();
    EXPECT_EQ(0, log.count("HB: Setting machine hostC to HB_DOWN state"));
    // Heard again (its coming up is reported): the mails end.
    size_t reported = reportsNaming(rm, "hostC");
    startds.resume(at(3));
    ASSERT_TRUE(waitUntil([&] { return reportsNaming(rm, "hostC") > reported; }, 20000)) << log.text();
    int mails = log.count(subnet_down);
    rounds = startds.heartbeatRounds();
    ASSERT_TRUE(waitUntil([&] { return startds.heartbeatRounds() >= rounds + 3; }, 20000));
    EXPECT_EQ(mails, log.count(subnet_down));

    // Both silent: the machine goes down with its start daemon, and both
    // managers hear of it.
    size_t cm_before = reportsNaming(cm, "hostC"), rm_before = reportsNaming(rm, "hostC");
    startds.silence(at(3));
    startds.silence(at(131));
    ASSERT_TRUE(log.waitForLine("HB: Setting machine hostC to HB_DOWN state", 20000)) << log.text();
    EXPECT_TRUE(log.waitForLine("Startd on machine hostC is down", 20000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return reportsNaming(cm, "hostC") > cm_before && reportsNaming(rm, "hostC") > rm_before; },
                          20000))
        << log.text();
    // Heard again: up, and reported.
    rm_before = reportsNaming(rm, "hostC");
    startds.resume(at(3));
    EXPECT_TRUE(waitUntil([&] { return reportsNaming(rm, "hostC") > rm_before; }, 20000)) << log.text();
}

TEST_F(RegMgrHeartbeatDaemonTest, DatagramsThatAreNoHeartbeatAreLoggedEscapedAndAtMostOnceAMinute) {
    ASSERT_NO_FATAL_FAILURE(hostCUp());
    // The first foreign datagram is logged, its bytes escaped: no sender
    // can write a line of its own.
    ASSERT_TRUE(FakeRegionStartds::sendDatagram(at(5), at(1), HEARTBEAT_PORT, std::string("QV_HB\x1b[2J\nforged line")));
    ASSERT_TRUE(log.waitForLine("Unknown string \"QV_HB\\x1b[2J\\nforged line\" from " + at(5), 20000)) << log.text();
    EXPECT_EQ(-1, (int)log.text().find("\nforged line")) << log.text();
    // A flood of them adds no line; a heartbeat with more bytes after the
    // string is one (here from an address no interface has).
    for (int i = 0; i < 200; i++) FakeRegionStartds::sendDatagram(at(5), at(1), HEARTBEAT_PORT, "QV_HBx");
    const std::string unknown = "unknown interface " + at(6);
    ASSERT_TRUE(waitUntil(
        [&] {
            FakeRegionStartds::sendDatagram(at(6), at(1), HEARTBEAT_PORT, "QV_HB\n" + std::string(200, 'y'));
            return log.count(unknown) >= 1;
        },
        20000))
        << log.text();
    EXPECT_EQ(1, log.count("Unknown string")) << log.text();
}

// The region manager's own links on 10.1/16 and 10.2/16 (a pair of linked
// interfaces, up, each also holding the address of hostC's interface on its
// subnet, so that the fake start daemon sends from addresses of the
// namespace): the 10.2 end set down is mailed once, naming the interface,
// its address and its subnet, and logged up again once it is up.
class RegMgrOwnLinkTest : public RegMgrHeartbeatDaemonTest {
protected:
    bool makeInterfaces() override {
        return system("ip link add qvr0 type veth peer name qvr1 && ip addr add 10.1.0.1/16 dev qvr0 && "
                      "ip addr add 10.1.0.3/16 dev qvr0 && ip addr add 10.2.0.1/16 dev qvr1 && "
                      "ip addr add 10.2.0.3/16 dev qvr1 && ip link set qvr0 up && ip link set qvr1 up") == 0;
    }
};

TEST_F(RegMgrOwnLinkTest, AnOwnLinkDownIsMailedOnceAndLoggedUpAgain) {
    ASSERT_NO_FATAL_FAILURE(hostCUp({{"eth0", "10.1.0.3", "255.255.0.0", {}}, {"eth1", "10.2.0.3", "255.255.0.0", {}}}));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"10.1.0.3", "10.1.0.1"}, {"10.2.0.3", "10.2.0.1"}}),
              startds.maps("hostC")[0].pairs);
    const std::string down = "The region manager interface qvr1 with IP address 10.2.0.1 connected to subnet 10.2.0.0 is down.";
    EXPECT_EQ(0, log.count(down)) << log.text();

    // The link down, and hostC's heartbeats on that subnet stop: their
    // silence wakes the send thread, which checks the links.
    ASSERT_EQ(0, system("ip link set qvr1 down"));
    startds.silence("10.2.0.3");
    ASSERT_TRUE(log.waitForLine(down, 20000)) << log.text();
    // Heard again while the link is still down: no second mail.
    const std::string came_up = "Queuing machine hostC, ip addr 10.2.0.3";
    int ups = log.count(came_up);
    startds.resume("10.2.0.3");
    ASSERT_TRUE(waitUntil([&] { return log.count(came_up) > ups; }, 20000)) << log.text();
    EXPECT_EQ(1, log.count(down)) << log.text();

    // The link up: the next wake-up logs it up again.
    ASSERT_EQ(0, system("ip link set qvr1 up"));
    startds.silence("10.2.0.3");
    EXPECT_TRUE(waitUntil([&] { return log.count("Region manager adapter qvr1 has been Up now.") +
                                       log.count("Region manager adapter qvr1 has been UP now.") >= 1; },
                          20000))
        << log.text();
    EXPECT_EQ(1, log.count(down)) << log.text();
}

}  // namespace
}  // namespace qvharness

namespace qvharness {
namespace {

// Eight start daemons at once for 20 s: heartbeats every interval, an
// adapter list (120) from each every second, one of them leaving
// monitoring (201) now and then, and the status ticks every second. The
// daemon neither deadlocks nor races (under ThreadSanitizer its standard
// error is checked for reports): afterwards it still answers an adapter
// list with its map and goes on ticking.
class RegMgrHeartbeatStormTest : public RegMgrHeartbeatDaemonTest {
protected:
    RegMgrHeartbeatStormTest() {
        std::vector<std::string> machines = {"hostA", "hostB"};
        for (char c = 'C'; c <= 'J'; c++) hosts.push_back(std::string("host") + c);
        machines.insert(machines.end(), hosts.begin(), hosts.end());
        config.setMachines(machines);
        for (const std::string& h : hosts) config.setMachineLines(h, {"region = r1", "machine_group = g1"});
    }
    // hostX's eth0 on the first subnet, eth1 on the second.
    std::vector<ReportedAdapter> adaptersOf(const std::string& host) {
        std::string a = block.addressOf(host);
        int n = std::stoi(a.substr(a.rfind('.') + 1));
        return {{"eth0", a, "255.255.255.128", {}}, {"eth1", at(128 + n), "255.255.255.128", {}}};
    }
    std::vector<std::string> hosts;
};

TEST_F(RegMgrHeartbeatStormTest, EightStartDaemonsForTwentySecondsNeitherDeadlockNorRace) {
    for (const std::string& h : hosts) ASSERT_TRUE(startds.listen(h));
    ASSERT_NO_FATAL_FAILURE(startServing());
    for (const std::string& h : hosts) {
        ASSERT_TRUE(startds.report(h, Report()));
        ASSERT_TRUE(startds.sendAdapters(h, adaptersOf(h)));
    }
    for (const std::string& h : hosts) ASSERT_TRUE(startds.waitForMaps(h, 1, 30000)) << log.text();
    startds.startHeartbeats();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t round = 0;
    while (std::chrono::steady_clock::now() < end) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const std::string& h : hosts) {
            EXPECT_TRUE(startds.sendAdapters(h, adaptersOf(h))) << h;
        }
        if (round % 3 == 0) {
            EXPECT_TRUE(startds.leaveMonitoring(hosts[round % hosts.size()]));
        }
        round++;
        // The load's own pace: one round a second.
        waitUntil([&] { return std::chrono::steady_clock::now() >= next; }, 2000);
    }

    // Still serving: a new list gets its map, and the ticks go on.
    size_t maps = startds.maps("hostC").size();
    ASSERT_TRUE(startds.sendAdapters("hostC", adaptersOf("hostC")));
    EXPECT_TRUE(startds.waitForMaps("hostC", maps + 1, 30000)) << log.text();
    int ticks = log.count("HB: Checking status of");
    EXPECT_TRUE(waitUntil([&] { return log.count("HB: Checking status of") > ticks; }, 30000));
    EXPECT_EQ(-1, LogWatch(errors()).find("WARNING: ThreadSanitizer")) << errorText();
}

}  // namespace
}  // namespace qvharness
