// Region managers at a real resource manager: fake region managers of the
// test's block announce themselves (189), keep alive (208) and report
// adapter heartbeats (206); a fake start daemon sends its adapter list
// (120). Only a host on a configured region's REGION_MGR_LIST is served.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RegionManagerRecords.h"
#include "ResMgrDaemonTest.h"
#include "StartdReportRecord.h"
#include "job/QueryParms.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int QueryRegions_QUERY_ALL = 1;

Header toResd() {
    Header h;
    h.destination = QV_XactResd;
    return h;
}

// The reply of a region query as text: the regions' names show in it.
class RegionQueryTest : public ResMgrDaemonTest {
protected:
    std::string regionQuery(int flags) {
        QueryParms parms;
        parms.flag = flags;
        Header h = toResd();
        h.origin = QV_XactAPI;
        FakePeer asker(block, "hostA");
        if (!asker.connect(address(), RESMGR_STREAM_PORT) ||
            !asker.send(QueryRegionsCmd,
                        Body().object(parms, 230, routeWord(QV_XactAPI, QV_XactResd, QueryRegionsCmd)), h))
            return "<not sent>";
        std::vector<unsigned> words;
        if (!asker.readRecord(words)) return "<no reply>";
        std::string bytes;
        for (unsigned w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((w >> shift) & 0xff);
        return bytes;
    }
};

class ResMgrRegionsTest : public RegionQueryTest {
protected:
    ResMgrRegionsTest() {
        config.setMachines({"hostA"});
        for (const char* h : {"hostB", "hostC", "hostD", "hostR", "hostS", "hostX"}) block.addHost(h);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND D_MACHINE D_HEARTBEAT");
        config.setStanza("hostB", {"type = machine", "region = east"});
        config.setStanza("hostC", {"type = machine", "region = east"});
        config.setStanza("hostD", {"type = machine", "region = west"});
        config.setStanza("hostR", {"type = machine", "region = east"});
        config.set("RAS_LOG_DIRECTORY", tree.log());
        config.setStanza("hostS", {"type = machine"});
        config.setStanza("hostX", {"type = machine"});
        config.setStanza("east", {"type = region", "region_mgr_list = hostR"});
        config.setStanza("west", {"type = region", "region_mgr_list = hostS"});
    }

    bool sendFrom(const std::string& host, int code, const Body& body) {
        FakePeer peer(block, host);
        return peer.connect(address(), RESMGR_STREAM_PORT) && peer.send(code, body, toResd()) &&
               peer.sendEndOfTransmission();
    }
    bool notice(const std::string& host, const std::string& region, int interval, int retries) {
        std::unique_ptr<QvRegion> r(noticeRegion(region, interval, retries));
        return sendFrom(host, RegMgrNotifyCmd,
                        Body().object(*r, 230, routeWord(QV_XactRegMgr, QV_XactResd, RegMgrNotifyCmd)));
    }
    // The int the resource manager answers a heartbeat report with.
    int heartbeats(const std::string& host, const std::vector<HeartbeatMachine>& machines) {
        FakePeer peer(block, host);
        if (!peer.connect(address(), RESMGR_STREAM_PORT) ||
            !peer.send(SendHeartbeatStatusCmd, Body().opaque(heartbeatReport(machines)), toResd()))
            return FakePeer::NO_ACK;
        int got = peer.ack();
        peer.sendEndOfTransmission();
        return got;
    }
    bool startdReport(const std::string& host) {
        return sendFrom(host, StartdInfoTransaction, Body().opaque(startdRecord(host, Report())));
    }

    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

// The notice stores the region's heartbeat values (0 or less: 30 and 2)
// and its active manager; equal values are left as they are while the rest
// is done all the same; the adapters of the region's machines start over
// as unknown.
TEST_F(ResMgrRegionsTest, ANoticeSetsTheRegionAndRestartsItsAdapters) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    HeartbeatMachine b{"hostB"};
    ASSERT_TRUE(sendFrom("hostB", SendAllAdapters, Body().opaque(adapterListRecord(b))));
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB", 1)) << log.text();

    struct Step {
        const char* name;
        int interval, retries;
        const char* kept;
        int restarted;  // adapters changed from HB_UP to HB_UNKNOWN so far
    } steps[] = {
        {"0 and -1 give the defaults", 0, -1,
         "region east keeps adapter_heartbeat_interval 30 and adapter_heartbeat_retries 2 under region manager hostR",
         1},
        {"equal values stay", 30, 2,
         "region east keeps adapter_heartbeat_interval 30 and adapter_heartbeat_retries 2 under region manager hostR",
         1},
        {"new values are taken", 45, 3,
         "region east keeps adapter_heartbeat_interval 45 and adapter_heartbeat_retries 3 under region manager hostR",
         1},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(notice("hostR", "east", s.interval, s.retries));
        ASSERT_TRUE(waitForCount("REGION_MGR_NOTIFY: Received new region manager hostR for region east", ++n))
            << log.text();
        ASSERT_TRUE(waitForCount(s.kept, 1)) << log.text();
        settle();
        EXPECT_EQ(s.restarted, count("eth0 heartbeat state is being changed from HB_UP to HB_UNKNOWN"));
    }
    // Alive now: the keep-alive renews its time.
    ASSERT_TRUE(sendFrom("hostR", RegmgrInfoTransaction, Body()));
    ASSERT_TRUE(waitForCount("REGION_MGR_UPDATE: update timestamp for region manager machine hostR", 1))
        << log.text();
    EXPECT_EQ(0, count("is in REGMGR_DOWN now"));
}

// Who may speak for a region: a host on no region's list is refused
// whatever it sends; a listed host only for its own region; a keep-alive
// before the notice changes nothing.
TEST_F(ResMgrRegionsTest, OnlyTheRegionsOwnManagersAreServed) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    const std::string refused = "from hostX refused: no configured region names that host as a region manager";
    ASSERT_TRUE(notice("hostX", "east", 10, 1));
    ASSERT_TRUE(sendFrom("hostX", RegmgrInfoTransaction, Body()));
    EXPECT_EQ(FakePeer::NO_ACK, heartbeats("hostX", {HeartbeatMachine{"hostB"}})) << "no int for a refused report";
    ASSERT_TRUE(waitForCount(refused, 3)) << log.text();
    EXPECT_EQ(0, count("@@@ RegMgrNotifyCommand"));
    EXPECT_EQ(0, count("@@@ Heartbeat status from regional manager"));

    ASSERT_TRUE(sendFrom("hostS", RegmgrInfoTransaction, Body()));
    ASSERT_TRUE(waitForCount("REGION_MGR_UPDATE: bad state! the machine hostS is in REGMGR_DOWN now.", 1))
        << log.text();
    ASSERT_TRUE(notice("hostS", "east", 10, 1));
    ASSERT_TRUE(waitForCount("REGION_MGR_NOTIFY: hostS is not a region manager of region east; the notice is refused.",
                             1))
        << log.text();
    ASSERT_TRUE(sendFrom("hostS", RegmgrInfoTransaction, Body()));
    ASSERT_TRUE(waitForCount("the machine hostS is in REGMGR_DOWN now.", 2)) << "the refused notice marked nothing";
    EXPECT_EQ(0, count("keeps adapter_heartbeat_interval"));
}

// A heartbeat report is acknowledged with 1 and applied to the sender's
// region only: an up machine gets an adapter event, a "Down" one is marked
// down without one, an unknown name and a machine of another region are
// read past; a report of no machines is acknowledged too.
TEST_F(ResMgrRegionsTest, HeartbeatsApplyToTheSendersRegionOnly) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(startdReport("hostB"));
    ASSERT_TRUE(waitForCount("Marking startd available in machine object for hostB", 1)) << log.text();
    const int before = count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT");

    EXPECT_EQ(1, heartbeats("hostR", {}));
    HeartbeatMachine down{"hostB", "Down", HB_DOWN};
    HeartbeatMachine up{"hostC", "Idle", HB_UP};
    HeartbeatMachine unknown{"hostZ"};
    HeartbeatMachine other{"hostD"};
    EXPECT_EQ(1, heartbeats("hostR", {down, unknown, other, up}));
    ASSERT_TRUE(waitForCount("HeartbeatStatusLocalTransaction: Routed machine count(4) from regional manager at hostR",
                             1))
        << log.text();
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostC", 1)) << log.text();
    settle();
    EXPECT_EQ(1, count("HeartbeatStatusLocalTransaction: Routed machine count(0) from regional manager at hostR"));
    EXPECT_EQ(1, count("Startd on machine hostB is down"));
    EXPECT_EQ(0, count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB"));
    EXPECT_EQ(1, count("machine hostZ is unknown; its heartbeat status from hostR is skipped"));
    EXPECT_EQ(1, count("machine hostD is in no region of this region manager; its heartbeat status from hostR is "
                       "skipped"));
    EXPECT_EQ(0, count("Routed machine context for hostD"));
    EXPECT_EQ(before + 1, count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT"));
}

// A region manager that falls silent: down once, with its RAS record; its
// region's active manager becomes "None" and the adapters of the region's
// machines HB_REGION_DOWN, with one adapter event each.
TEST_F(ResMgrRegionsTest, ASilentRegionManagerLeavesItsRegionWithoutOne) {
    config.set("MACHINE_UPDATE_INTERVAL", "2");
    ASSERT_NO_FATAL_FAILURE(startServing());
    HeartbeatMachine b{"hostB"};
    ASSERT_TRUE(sendFrom("hostB", SendAllAdapters, Body().opaque(adapterListRecord(b))));
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB", 1)) << log.text();
    ASSERT_TRUE(notice("hostR", "east", 10, 1));
    ASSERT_TRUE(waitForCount("keeps adapter_heartbeat_interval 10", 1)) << log.text();
    ASSERT_TRUE(waitForCount("Region manager hostR is down, mark all the machines reported by this region manager as "
                             "down.",
                             1, 15000))
        << log.text();
    ASSERT_TRUE(waitForCount("eth0 heartbeat state is being changed from HB_UNKNOWN to HB_REGION_DOWN", 1))
        << log.text();
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB", 2)) << log.text();
    auto ras = [&] {
        std::ifstream in(tree.log() + "/RM.RAS");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(waitUntil([&] { return ras().find("QV001003") != std::string::npos; }, 15000)) << ras();
    // Down once: the flag is cleared, later scans pass it by.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(1, count("Region manager hostR is down"));
    EXPECT_EQ(2, count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB"));
    EXPECT_EQ(std::string::npos, ras().find("QV001003", ras().find("QV001003") + 1)) << "one record";
    EXPECT_EQ(0, count("Cannot find region data"));
    // The active manager is "None" now: the region query shows it.
    EXPECT_NE(std::string::npos, regionQuery(QueryRegions_QUERY_ALL).find("None"));
}

// QUERY_ALL lists every region; other flags give only the ending integer,
// after their line.
TEST_F(ResMgrRegionsTest, TheRegionQueryListsEveryRegion) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::string listed = regionQuery(QueryRegions_QUERY_ALL);
    EXPECT_NE(std::string::npos, listed.find("east")) << listed;
    EXPECT_NE(std::string::npos, listed.find("west")) << listed;
    ASSERT_TRUE(waitForCount("qvrstatus: All regions sent", 1)) << log.text();
    EXPECT_EQ(1, count("qvrstatus: send region east"));

    std::string none = regionQuery(2);
    EXPECT_EQ(std::string::npos, none.find("east"));
    EXPECT_LT(none.size(), listed.size());
    ASSERT_TRUE(waitForCount("Unknown query regions command type", 1)) << log.text();
}

class ResMgrNoRegionsTest : public RegionQueryTest {};

// Without regions only the ending integer comes back, the same reply as
// for an unknown flag.
TEST_F(ResMgrNoRegionsTest, TheRegionQueryOfAClusterWithoutRegionsIsOnlyTheEnd) {
    config.setMachines({"hostA"});
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::string listed = regionQuery(QueryRegions_QUERY_ALL);
    std::string unknown = regionQuery(2);
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(unknown, listed);
    EXPECT_TRUE(LogWatch(log.path).waitForLine("qvrstatus: All regions sent", 10000));
}

}  // namespace
}  // namespace qvharness
