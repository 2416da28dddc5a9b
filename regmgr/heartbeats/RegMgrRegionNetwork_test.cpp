// Quivr_region_mgr in a network namespace of its own, on 10.1.0.1/16 and
// 10.2.0.1/16, joined to the test's by one pair of linked interfaces per
// subnet (as root; skipped otherwise): two start daemons played in the test
// process (hostC and hostD) with an interface on each subnet follow their
// maps; the real resource manager and the fake central manager, on hostB
// (10.1.0.2), hear every change (206). The region manager's own 10.2 end
// set down is mailed once and logged up again; a silent start daemon's
// adapters reach the resource manager's machine query as down.
#include <map>
#include <string>
#include <vector>

#include "FakeRegionStartds.h"
#include "MailSink.h"
#include "ObjectWords.h"
#include "RegMgrDaemonTest.h"
#include "RegionNetwork.h"
#include "WholeFile.h"
#include "config/QvAdapter.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/RouteWord.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"

namespace qvharness {
namespace {

const std::map<std::string, std::string> PLACED = {
    {"hostA", "10.1.0.1"}, {"hostB", "10.1.0.2"}, {"hostC", "10.1.0.3"}, {"hostD", "10.1.0.4"}};

class RegMgrRegionNetworkTest : public RegMgrDaemonTest {
protected:
    RegMgrRegionNetworkTest()
        : net(programs), startds(block, PLACED, "hostA", REGMGR_STREAM_PORT), cm("hostB", "10.1.0.2"),
          own_master("hostA", "10.1.0.1"), sink(QV_MAIL_CAPTURE, tree.path("mail")),
          resmgr_log(tree.log() + "/resmgr.log") {
        config.setMachines({"hostA", "hostB", "hostC", "hostD"});
        for (const char* h : {"hostA", "hostC", "hostD"})
            config.setMachineLines(h, {"region = r1", "machine_group = g1"});
        config.setStanza("g1", {"type = machine_group", "region = r1"});
        // The hosts at their addresses on the links, not the block's.
        config.set("HOST_MAP_FILE", tree.path("region.hosts"));
        config.set("RAS_LOG_DIRECTORY", "");
        config.set("CENTRAL_MANAGER_LIST", "hostB");
        config.set("ADAPTER_HEARTBEAT_INTERVAL", "1");
        config.set("ADAPTER_HEARTBEAT_RETRIES", "2");
        config.set("MAIL_PROGRAM", sink.program());
        config.set("QUIVR_ADMIN", "root");
        config.set("RESOURCE_MGR_LOG", resmgr_log.path);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
        cm.answer(SendHeartbeatStatusCmd, FakePeer::Reply::ack(1));
        own_master.answer(RegMgrNotifyCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        RegMgrDaemonTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        std::string why;
        if (!net.make(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(0, net.link({"10.1.0.2/16", "10.1.0.3/16", "10.1.0.4/16"}, {"10.1.0.1/16"}, &why)) << why;
        ASSERT_EQ(1, net.link({"10.2.0.3/16", "10.2.0.4/16"}, {"10.2.0.1/16"}, &why)) << why;
        std::string map;
        for (const auto& h : PLACED) map += h.second + " " + h.first + "\n";
        ASSERT_TRUE(writeWhole(tree.path("region.hosts"), map, &why)) << why;
        ASSERT_TRUE(sink.ok());
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    // The resource manager on hostB, the fake central manager beside it,
    // the region manager's master in its namespace, then the region
    // manager there.
    void startAll() {
        pid_t rm = programs.start({QV_RESOURCE_MGR},
                                  ProgramOptions{"", tree.log() + "/resmgr.err", {segments.environment("hostB")}});
        ASSERT_GT(rm, 0);
        ASSERT_TRUE(waitForPort("10.1.0.2", REGMGR_RESMGR_PORT, 20000)) << resmgr_log.text();
        ASSERT_TRUE(cm.listen(9614));
        bool listening = false;
        ASSERT_TRUE(net.inRegion([&] { listening = own_master.listen(REGMGR_MASTER_PORT); }));
        ASSERT_TRUE(listening);
        daemon = net.start({QV_REGION_MGR}, ProgramOptions{"", errors(), {segments.environment("hostA")}});
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(log.waitForLine("Dump the regional manager configuration:", 20000)) << errorText() << log.text();
        ASSERT_TRUE(resmgr_log.waitForLine("REGION_MGR_UPDATE: update timestamp for region manager machine hostA", 20000))
            << resmgr_log.text() << log.text();
        for (const char* host : {"hostC", "hostD"}) {
            std::string c = PLACED.at(host), on2 = "10.2.0." + c.substr(c.rfind('.') + 1);
            ASSERT_TRUE(startds.listen(host));
            ASSERT_TRUE(startds.report(host, Report()));
            ASSERT_TRUE(startds.sendAdapters(host, {{"eth0", c, "255.255.0.0", {}}, {"eth1", on2, "255.255.0.0", {}}}));
            ASSERT_TRUE(startds.waitForMaps(host, 1, 20000)) << log.text();
            EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{c, "10.1.0.1"}, {on2, "10.2.0.1"}}),
                      startds.maps(host)[0].pairs);
        }
        startds.startHeartbeats();
        for (const char* address : {"10.1.0.3", "10.1.0.4", "10.2.0.3", "10.2.0.4"})
            ASSERT_TRUE(log.waitForLine(std::string(", ip addr ") + address + ", hb time", 20000)) << log.text();
    }

    // The heartbeat statuses of `host`'s adapters as the resource manager's
    // machine query (32) lists them, by adapter name; empty when none came.
    std::map<std::string, int> queriedAdapters(const std::string& host) {
        FakePeer client("hostB", "10.1.0.2");
        std::vector<unsigned> answer = machineQuery(client, "10.1.0.2", host);
        if (answer.empty()) return {};
        std::map<std::string, int> statuses;
        readWords(answer, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
            s.routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryMachinesCmd));
            int groups = 0, machines = 0;
            if (!s.route(groups)) return false;
            for (int i = 0; i < groups; i++) {
                QvMachineGroup* g = new QvMachineGroup;
                g->get_ref("test");
                Element* into = g;
                bool read = Element::route_decode(s, into) != 0;
                g->rel_ref("test");
                if (!read) return false;
            }
            if (!s.route(machines)) return false;
            for (int i = 0; i < machines; i++) {
                QvMachine* m = new QvMachine;
                m->get_ref("test");
                Element* into = m;
                bool read = Element::route_decode(s, into) != 0;
                if (read && host == m->getName().c_str())
                    for (QvAdapter* a : m->adapters()) statuses[a->adapterName().c_str()] = a->adapterHeartbeatStatusValue();
                m->rel_ref("test");
                if (!read) return false;
            }
            return true;
        });
        return statuses;
    }

    // Waits until the query lists both of `host`'s adapters with `status`.
    bool adaptersListed(const std::string& host, int status) {
        return waitUntil(
            [&] {
                std::map<std::string, int> got = queriedAdapters(host);
                return got["eth0"] == status && got["eth1"] == status;
            },
            30000);
    }

    // The mails naming the region manager's own interface down.
    size_t ownInterfaceMails() {
        size_t n = 0;
        for (const MailSink::Message& m : sink.messages())
            n += m.header("Subject") == "Quivr Region Notification" &&
                 m.body().find("The region manager interface") != std::string::npos;
        return n;
    }

    RegionNetwork net;
    FakeRegionStartds startds;
    FakePeer cm, own_master;
    MailSink sink;
    LogWatch resmgr_log;
};

TEST_F(RegMgrRegionNetworkTest, AnOwnLinkDownIsMailedOnceAndLoggedUpAgain) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    EXPECT_EQ(0u, ownInterfaceMails());

    // The region's 10.2 end down: no heartbeat crosses it, the two start
    // daemons' 10.2 interfaces fall silent and their going down wakes the
    // send thread, which finds the link down.
    ASSERT_TRUE(net.setLink(1, RegionNetwork::REGION_SIDE, false));
    ASSERT_TRUE(waitUntil([&] { return ownInterfaceMails() >= 1; }, 30000)) << log.text();
    std::string body;
    for (const MailSink::Message& m : sink.messages())
        if (m.body().find("The region manager interface") != std::string::npos) body = m.body();
    EXPECT_NE(std::string::npos,
              body.find("The region manager interface qvr1 with IP address 10.2.0.1 connected to subnet 10.2.0.0 is down."))
        << body;
    EXPECT_NE(std::string::npos, body.find("Failure report from region manager daemon on machine: hostA")) << body;

    // Later checks while it stays down mail nothing more: hostD's 10.1
    // interface silent and heard again wakes the send thread twice.
    const std::string d_up = "Queuing machine hostD, ip addr 10.1.0.4";
    const std::string d_down = ": machine=hostD ipaddr=10.1.0.4";
    int ups = log.count(d_up), downs = log.count(d_down);
    startds.silence("10.1.0.4");
    ASSERT_TRUE(waitUntil([&] { return log.count(d_down) > downs; }, 20000)) << log.text();
    startds.resume("10.1.0.4");
    ASSERT_TRUE(waitUntil([&] { return log.count(d_up) > ups; }, 20000)) << log.text();
    EXPECT_EQ(1u, ownInterfaceMails());

    // Up again: the next check logs it; hostD's 10.1 interface is silenced
    // and heard again meanwhile, so that the send thread keeps waking.
    ASSERT_TRUE(net.setLink(1, RegionNetwork::REGION_SIDE, true));
    auto logged_up = [&] {
        return log.count("Region manager adapter qvr1 has been Up now.") +
                   log.count("Region manager adapter qvr1 has been UP now.") >= 1;
    };
    bool silent = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (logged_up()) return true;
            silent = !silent;
            if (silent) startds.silence("10.1.0.4");
            else startds.resume("10.1.0.4");
            return waitUntil(logged_up, 4000);
        },
        60000))
        << log.text();
    startds.resume("10.1.0.4");
    EXPECT_EQ(1u, ownInterfaceMails());
}

TEST_F(RegMgrRegionNetworkTest, ASilentStartDaemonsAdaptersReachTheResourceManagersMachineQueryAsDown) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    // Heard: the resource manager lists hostD's adapters up.
    EXPECT_TRUE(adaptersListed("hostD", HB_UP)) << resmgr_log.text();

    // Silent: both adapters go down and the machine with them; the 206
    // carries it to the central manager and the resource manager, whose
    // query lists them down while hostC's stay up.
    startds.silence("10.1.0.4");
    startds.silence("10.2.0.4");
    ASSERT_TRUE(log.waitForLine("HB: Setting machine hostD to HB_DOWN state", 30000)) << log.text();
    EXPECT_TRUE(adaptersListed("hostD", HB_DOWN)) << resmgr_log.text();
    EXPECT_TRUE(adaptersListed("hostC", HB_UP)) << resmgr_log.text();
    EXPECT_TRUE(waitForReceived(cm, SendHeartbeatStatusCmd, 2)) << log.text();
}

}  // namespace
}  // namespace qvharness
