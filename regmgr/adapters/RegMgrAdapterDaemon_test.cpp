// Quivr_region_mgr itself on a machine with two interfaces beside the
// loopback, .1/25 and .129/25 of the test's block (a pair of linked
// interfaces in the test's network namespace): each start daemon that
// sends its adapter list hears its map pairing each of its interfaces with
// the region manager's address on its subnet, and the table follows its
// lists and its leaving monitoring.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FakeRegionStartds.h"
#include "RegMgrDaemonTest.h"

namespace qvharness {
namespace {

class RegMgrAdapterDaemonTest : public RegMgrDaemonTest {
protected:
    RegMgrAdapterDaemonTest() : startds(block, "hostA", REGMGR_STREAM_PORT) {
        config.setMachines({"hostA", "hostB", "hostC", "hostD"});
        for (const char* h : {"hostA", "hostC", "hostD"}) config.setMachineLines(h, {"region = r1", "machine_group = g1"});
        config.setStanza("g1", {"type = machine_group", "region = r1"});
        config.set("RAS_LOG_DIRECTORY", "");
    }
    void SetUp() override {
        RegMgrDaemonTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!makeOwnInterfaces()) GTEST_SKIP() << "the interfaces could not be made (ip)";
    }
    std::string at(int host) const { return block.prefix() + std::to_string(host); }

    FakeRegionStartds startds;
};

TEST_F(RegMgrAdapterDaemonTest, EachStartDaemonHearsTheRegionManagersAddressOfEachOfItsSubnets) {
    ASSERT_TRUE(startds.listen("hostC"));
    ASSERT_TRUE(startds.listen("hostD"));
    ASSERT_NO_FATAL_FAILURE(startServing());
    typedef std::vector<std::pair<std::string, std::string>> Pairs;
    struct Case {
        const char* name;
        const char* host;
        std::vector<ReportedAdapter> adapters;
        Pairs pairs;
        std::vector<std::string> watched;  // in the table dump afterwards
    } cases[] = {
        {"one interface on each subnet and one elsewhere",
         "hostC",
         {{"eth0", at(3), "255.255.255.128", {}}, {"eth1", at(131), "255.255.255.128", {}}, {"eth2", "10.2.0.3", "255.255.0.0", {}}},
         {{at(3), at(1)}, {at(131), at(129)}},
         {"10.2.0.3", at(131), at(3)}},
        {"an aggregate's members", "hostD",
         {{"bond0", "", "", {{"eth0", at(4), "255.255.255.128", {}}, {"eth1", at(132), "255.255.255.128", {}}}}},
         {{at(4), at(1)}, {at(132), at(129)}},
         {"10.2.0.3", at(131), at(132), at(3), at(4)}},
        {"a second list replaces the first", "hostC", {{"eth0", at(5), "255.255.255.128", {}}}, {{at(5), at(1)}},
         {at(132), at(4), at(5)}},
    };
    std::map<std::string, size_t> sent;
    int dumps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startds.sendAdapters(c.host, c.adapters));
        size_t n = ++sent[c.host];
        ASSERT_TRUE(startds.waitForMaps(c.host, n, 20000)) << log.text();
        HeartbeatMapRead map = startds.maps(c.host)[n - 1];
        EXPECT_TRUE(map.decoded);
        EXPECT_TRUE(map.answered);
        EXPECT_EQ(HEARTBEAT_PORT, map.port);
        EXPECT_EQ(30, map.interval);
        EXPECT_EQ(c.pairs, map.pairs);
        // The rebuild dumps the table (D_FULLDEBUG) once its locks are given back.
        ++dumps;
        ASSERT_TRUE(waitUntil([&] { return log.count("HB:dump: ADAPTER STATUS TREE DUMP") >= dumps; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return log.count("HB:dump: <<<<< Region Machines <<<<<") >= dumps; }, 20000));
        std::string text = log.text();
        std::string last = text.substr(text.rfind("HB:dump: ADAPTER STATUS TREE DUMP"));
        last = last.substr(0, last.find("HB:dump: >>>>> Region machines"));
        std::vector<std::string> watched;
        const std::string field = "IP Address        : ";
        for (size_t at = last.find(field); at != std::string::npos; at = last.find(field, at + 1))
            watched.push_back(last.substr(at + field.size(), last.find('\n', at) - at - field.size()));
        EXPECT_EQ(c.watched, watched) << last;
    }

    // Leaving monitoring takes the machine's records out.
    ASSERT_TRUE(startds.leaveMonitoring("hostC"));
    ASSERT_TRUE(startds.leaveMonitoring("hostD"));
    int before = log.count("HB:dump: No adapters were found in the status path at this time");
    ASSERT_TRUE(programs.signal(daemon, SIGUSR2));
    EXPECT_TRUE(waitUntil(
        [&] { return log.count("HB:dump: No adapters were found in the status path at this time") > before; }, 20000))
        << log.text();
}

}  // namespace
}  // namespace qvharness
