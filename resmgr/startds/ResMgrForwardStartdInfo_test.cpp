// Start daemon information forwarded by region managers (228) at a real
// resource manager: fake region managers of the test's block send their
// machine groups; the machines' records, the region lists and, with a
// central manager known, the relay to a fake collector follow.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RegionManagerRecords.h"
#include "ResMgrDaemonTest.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int COLLECTOR_PORT = 9612;
const int SCHEDD_PORT = 9605;

// The words an opaque of `bytes` takes on the wire: its length, then the
// bytes padded to a word.
std::vector<unsigned> opaqueWords(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned> words{(unsigned)bytes.size()};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        unsigned w = 0;
        for (size_t k = 0; k < 4; k++) w = w << 8 | (i + k < bytes.size() ? bytes[i + k] : 0);
        words.push_back(w);
    }
    return words;
}

class ResMgrForwardStartdInfoTest : public ResMgrDaemonTest {
protected:
    ResMgrForwardStartdInfoTest() {
        config.setMachines({"hostA"});
        for (const char* h : {"hostB", "hostC", "hostD", "hostM", "hostQ", "hostR", "hostS", "hostX"})
            block.addHost(h);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND D_MACHINE");
        config.set("RAS_LOG_DIRECTORY", tree.log());
        config.setStanza("rack1", {"type = machine_group"});
        config.setStanza("hostB", {"type = machine", "region = east", "machine_group = rack1"});
        config.setStanza("hostC", {"type = machine", "region = east", "machine_group = rack1"});
        config.setStanza("hostD", {"type = machine", "region = west", "machine_group = rack1"});
        for (const char* h : {"hostM", "hostQ", "hostR", "hostS", "hostX"}) config.setStanza(h, {"type = machine"});
        config.setStanza("east", {"type = region", "region_mgr_list = hostR hostQ"});
        config.setStanza("west", {"type = region", "region_mgr_list = hostS"});
    }

    bool sendFrom(const std::string& host, int code, const Body& body) {
        FakePeer peer(block, host);
        return peer.connect(address(), RESMGR_STREAM_PORT) && peer.send(code, body, resdHeader()) &&
               peer.sendEndOfTransmission();
    }
    bool forward(const std::string& manager, const std::vector<ForwardedGroup>& groups, bool with_end = true) {
        return sendFrom(manager, ForwardStartdInfoTransaction, Body().opaque(forwardedStartdInfo(groups, with_end)));
    }
    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
};

// The groups are applied to the machines of the sender's regions: an
// unknown group is read past and the next one read, an unknown machine and
// one of another region are read past, a list without "END" stops at the
// failed read; a host on no region's list is refused.
TEST_F(ResMgrForwardStartdInfoTest, TheSendersMachinesAreApplied) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(forward("hostR", {{"nosuch", {{"hostC"}}}, {"rack1", {{"hostB"}, {"hostD"}, {"hostZ"}}}}));
    ASSERT_TRUE(waitForCount("Machine hostB is now under region manager hostR.", 1)) << log.text();
    ASSERT_TRUE(waitForCount("Forwarding startd update info to central manager daemon", 1)) << log.text();
    EXPECT_EQ(1, count("ForwardStartdInfo: machine group nosuch not found."));
    EXPECT_EQ(1, count("Marking startd available in machine object for hostB"));
    EXPECT_EQ(0, count("Marking startd available in machine object for hostC")) << "the unknown group's member";
    EXPECT_EQ(1, count("ForwardStartdInfo: machine hostD is in no region of this region manager; its start daemon "
                       "information from hostR is skipped."));
    EXPECT_EQ(1, count("ForwardStartdInfo: machine hostZ is unknown"));
    EXPECT_EQ(0, count("Marking startd available in machine object for hostD"));
    EXPECT_EQ(0, count("Unable to decode"));

    ASSERT_TRUE(forward("hostR", {{"rack1", {{"hostC"}}}}, false));
    ASSERT_TRUE(waitForCount("Unable to decode machine group name.", 1)) << log.text();
    EXPECT_EQ(1, count("Marking startd available in machine object for hostC")) << "read before the end was missed";

    ASSERT_TRUE(forward("hostX", {{"rack1", {{"hostB"}}}}));
    ASSERT_TRUE(waitForCount("Transaction 228 from hostX refused: no configured region names that host as a region "
                             "manager.",
                             1))
        << log.text();
    EXPECT_EQ(0, count("@@@ ForwardStartdInfo machine hostX"));
}

// Full adapter information queues the adapter list's local transaction
// without a record: the registered schedulers get the adapter event.
TEST_F(ResMgrForwardStartdInfoTest, FullAdapterInformationGivesTheAdapterEvent) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ForwardedMachine b{"hostB"};
    b.full_adapters = true;
    ASSERT_TRUE(forward("hostR", {{"rack1", {b, {"hostC"}}}}));
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB", 1)) << log.text();
    EXPECT_EQ(1, count("Receive forward startd transaction with full adapter info for startd hostB."));
    EXPECT_EQ(1, count("@@@ SendAllAdaptersLocalTransaction from hostB"));
    settle();
    EXPECT_EQ(0, count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostC"));
    // The mark is cleared: the next forward without it gives no event.
    ASSERT_TRUE(forward("hostR", {{"rack1", {{"hostB"}}}}));
    ASSERT_TRUE(waitForCount("Receive forward startd transaction from hostR for startd hostB.", 2)) << log.text();
    settle();
    EXPECT_EQ(1, count("Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine hostB"));
}

// A machine forwarded by one manager of its region and then by the other
// moves lists with one line; when the first falls silent only the machines
// still on its list go down.
TEST_F(ResMgrForwardStartdInfoTest, ASilentManagerDownsTheMachinesItStillReports) {
    config.set("MACHINE_UPDATE_INTERVAL", "2");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(forward("hostR", {{"rack1", {{"hostB"}, {"hostC"}}}}));
    ASSERT_TRUE(waitForCount("Machine hostC is now under region manager hostR.", 1)) << log.text();
    ASSERT_TRUE(forward("hostQ", {{"rack1", {{"hostC"}}}}));
    ASSERT_TRUE(waitForCount("Machine hostC is now under region manager hostQ.", 1)) << log.text();
    EXPECT_EQ(1, count("Removing machine hostC from region manager hostR"));
    ASSERT_TRUE(forward("hostQ", {{"rack1", {{"hostC"}}}}));
    ASSERT_TRUE(waitForCount("Receive forward startd transaction from hostQ for startd hostC.", 2)) << log.text();
    EXPECT_EQ(2, count("Machine hostC is now under region manager")) << "one line per move";

    std::unique_ptr<QvRegion> east(noticeRegion("east", 10, 1));
    ASSERT_TRUE(sendFrom("hostR", RegMgrNotifyCmd,
                         Body().object(*east, 230, routeWord(QV_XactRegMgr, QV_XactResd, RegMgrNotifyCmd))));
    ASSERT_TRUE(waitForCount("Region manager hostR is down", 1, 15000)) << log.text();
    ASSERT_TRUE(waitForCount("Startd on machine hostB is down", 1)) << log.text();
    settle();
    EXPECT_EQ(0, count("Startd on machine hostC is down")) << "reported by hostQ now";
    EXPECT_EQ(1, count("Send QVR_MACHINE_DOWN_EVENT for machine hostB"));
    auto ras = [&] {
        std::ifstream in(tree.log() + "/RM.RAS");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(waitUntil([&] { return ras().find("QV001003") != std::string::npos; }, 15000)) << ras();
    EXPECT_NE(std::string::npos, ras().find("QV001001"));
    EXPECT_NE(std::string::npos, ras().find("Quivr_startd on machine hostB is down"));
    EXPECT_EQ(std::string::npos, ras().find("Quivr_startd on machine hostC is down"));
}

// With a central manager known the region manager's bytes go on to its
// collector as they came; without one nothing is relayed.
TEST_F(ResMgrForwardStartdInfoTest, TheForwardIsRelayedToTheCollectorByteForByte) {
    config.set("CENTRAL_MANAGER_LIST", "hostM");
    FakePeer collector(block, "hostM");
    collector.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
    ASSERT_TRUE(collector.listen(COLLECTOR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(centralManagerSpeaks("hostM", 230));
    std::vector<unsigned char> sent = forwardedStartdInfo({{"rack1", {{"hostB"}, {"hostC"}}}});
    ASSERT_TRUE(sendFrom("hostR", ForwardStartdInfoTransaction, Body().opaque(sent)));
    auto relayed = [&] { return receivedOf(collector, ForwardStartdInfoTransaction); };
    ASSERT_TRUE(waitUntil([&] { return !relayed().empty(); }, 15000)) << log.text();
    EXPECT_EQ(opaqueWords(sent), relayed()[0].body);
    EXPECT_EQ((unsigned)routeWord(QV_XactResd, QV_XactCM, ForwardStartdInfoTransaction), relayed()[0].route_word);
    EXPECT_EQ(1, count("Machine hostB is now under region manager hostR."));
}

// A central manager below 220 is relayed nothing; a collector nobody
// listens for gets three attempts, then the relay is dropped.
TEST_F(ResMgrForwardStartdInfoTest, TheRelayGoesOnlyToANewCollectorAndIsTriedThreeTimes) {
    config.set("CENTRAL_MANAGER_LIST", "hostM");
    struct Case {
        const char* name;
        int version;
        bool listening;
        const char* line;  // logged once per case
        int lines;
    } cases[] = {
        {"version 219", 219, true, "FORWARD_STARTD_INFO: the central manager takes no start daemon information: nothing "
                                   "relayed.", 1},
        {"nobody listens", 230, false, "FORWARD_STARTD_INFO: the relay to the central manager failed;", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer collector(block, "hostM");
        collector.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
        if (c.listening) {
            ASSERT_TRUE(collector.listen(COLLECTOR_PORT));
        }
        const int before = count(c.line);
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_NO_FATAL_FAILURE(centralManagerSpeaks("hostM", c.version));
        std::vector<unsigned char> sent = forwardedStartdInfo({{"rack1", {{"hostB"}}}});
        ASSERT_TRUE(sendFrom("hostR", ForwardStartdInfoTransaction, Body().opaque(sent)));
        ASSERT_TRUE(waitForCount(c.line, before + c.lines, 15000)) << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(before + c.lines, count(c.line));
        for (const Received& r : receivedOf(collector, ForwardStartdInfoTransaction)) EXPECT_NE(opaqueWords(sent), r.body);
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        master_first = false;
    }
}

// Without a central manager the forward still reaches the job-queue
// daemons: the start daemons it made available, with their versions.
TEST_F(ResMgrForwardStartdInfoTest, WithoutACentralManagerTheJobQueueDaemonsAreToldAllTheSame) {
    config.set("CENTRAL_MANAGER_LIST", "");
    FakePeer schedd(block, "hostX");
    schedd.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
    ASSERT_TRUE(schedd.listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    {
        FakePeer resetting(block, "hostX");
        ASSERT_TRUE(resetting.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(resetting.send(ScheddResetCmd, Body(), resdHeader()));
        ASSERT_NE(FakePeer::NO_ACK, resetting.ack());
    }
    ASSERT_TRUE(forward("hostR", {{"rack1", {{"hostB"}}}}));
    ASSERT_TRUE(waitForCount("Forwarding startd update info to central manager daemon", 1)) << log.text();
    auto versions = [&] { return receivedOf(schedd, ForwardStartdInfoTransaction); };
    ASSERT_TRUE(waitUntil([&] { return !versions().empty(); }, 15000)) << log.text();
    EXPECT_NE(std::string::npos, wireBytes(versions()[0]).find("hostB"));
    settle();
    EXPECT_EQ(0, count("Forwarding startd info to CM"));
}

}  // namespace
}  // namespace qvharness
