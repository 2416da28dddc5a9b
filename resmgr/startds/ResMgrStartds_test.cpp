// Start daemons at a real resource manager: fake start daemons of the
// test's block report (20, an opaque holding their machine group instance
// and then their machine record) and shut down (27). What the log then
// holds: the events sent, the instances the machines are filed under, the
// consumable resets, the downs and their RAS records.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ResMgrDaemonTest.h"
#include "StartdReportRecord.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

Header toResd() {
    Header h;
    h.destination = QV_XactResd;
    return h;
}

class ResMgrStartdsTest : public ResMgrDaemonTest {
protected:
    ResMgrStartdsTest() {
        config.setMachines({"hostA"});
        for (char c = 'B'; c <= 'J'; c++) block.addHost(std::string("host") + c);
        config.set("RAS_LOG_DIRECTORY", tree.log());
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND D_MACHINE");
        config.setStanza("hostB", {"type = machine", "machine_group = rack1"});
        config.setStanza("hostC", {"type = machine", "machine_group = rack1"});
        config.setStanza("hostD", {"type = machine"});
        config.setStanza("rack1", {"type = machine_group"});
    }

    bool report(const std::string& host, const Report& r = Report()) {
        FakePeer startd(block, host);
        return startd.connect(address(), RESMGR_STREAM_PORT) &&
               startd.send(StartdInfoTransaction, Body().opaque(startdRecord(host, r)), toResd()) &&
               startd.sendEndOfTransmission();
    }
    bool shutdown(const std::string& host) {
        FakePeer startd(block, host);
        return startd.connect(address(), RESMGR_STREAM_PORT) && startd.send(StartdShutdownCmd, Body(), toResd()) &&
               startd.sendEndOfTransmission();
    }
    // One report, applied: the daemon has logged it and what follows.
    bool applied(const std::string& host, const Report& r = Report()) {
        std::string line = "STARTD update for \"" + host + "\"";
        int before = count(line);
        if (!report(host, r) || !waitForCount(line, before + 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }
    std::string ras() {
        std::ifstream in(tree.log() + "/RM.RAS");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// Reports in order, each with the events and downs of hostB so far.
TEST_F(ResMgrStartdsTest, ReportsGiveConfigurationUpdateAndDownEvents) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(waitUntil([&] { return std::ifstream(tree.log() + "/RM.RAS").good(); }, 20000));
    Report first, changed, down;
    changed.config_time = 2;
    down.state = "Down";
    down.config_time = 2;
    struct Step {
        const char* name;
        Report r;
        int configs, updates, downs, listed;
    } steps[] = {
        {"the first report makes it available", first, 1, 0, 0, 1},
        {"the same configuration time is an update", first, 1, 1, 0, 1},
        {"a new configuration time is a configuration", changed, 2, 1, 0, 1},
        {"Down while available downs it", down, 2, 1, 1, 1},
        {"Down while not available does nothing", down, 2, 1, 1, 1},
        {"available again, listed again", changed, 3, 1, 1, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(applied("hostB", s.r)) << log.text();
        EXPECT_EQ(s.configs, count("Send QVR_MACHINE_CONFIG_EVENT for machine hostB"));
        EXPECT_EQ(s.updates, count("Send QVR_MACHINE_UPDATE_EVENT for machine hostB"));
        EXPECT_EQ(s.downs, count("Startd on machine hostB is down"));
        EXPECT_EQ(s.downs, count("Send QVR_MACHINE_DOWN_EVENT for machine hostB"));
        EXPECT_EQ(s.listed, count("hostB is listed for the job-queue daemons"));
    }
    ASSERT_TRUE(waitUntil([&] {
        std::string text = ras();
        return text.find("QV001001") != std::string::npos &&
               text.find("Quivr_startd on machine hostB is down.") != std::string::npos;
    }, 15000)) << ras();
    EXPECT_EQ(std::string::npos, ras().find("QV001001", ras().find("QV001001") + 1)) << "one record";
}

// One machine's reports are applied in the order they came, while another
// machine's are applied alongside: configuration times 1, 1, 2, 2, 3, 3 on
// one connection give configuration and update events by turns.
TEST_F(ResMgrStartdsTest, OneMachinesReportsAreAppliedInArrivalOrder) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    auto reports = [&](const std::string& host) {
        FakePeer startd(block, host);
        ASSERT_TRUE(startd.connect(address(), RESMGR_STREAM_PORT));
        for (int time : {1, 1, 2, 2, 3, 3}) {
            Report r;
            r.config_time = time;
            ASSERT_TRUE(startd.send(StartdInfoTransaction, Body().opaque(startdRecord(host, r)), toResd()));
        }
        ASSERT_TRUE(startd.sendEndOfTransmission());
    };
    std::thread other([&] { reports("hostC"); });
    reports("hostB");
    other.join();
    for (const char* host : {"hostB", "hostC"}) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(waitForCount(std::string("STARTD update for \"") + host + "\"", 6)) << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(3, count(std::string("Send QVR_MACHINE_CONFIG_EVENT for machine ") + host));
        EXPECT_EQ(3, count(std::string("Send QVR_MACHINE_UPDATE_EVENT for machine ") + host));
    }
}

// The monitor on its own: a start daemon that stops reporting is marked
// down within a couple of intervals.
TEST_F(ResMgrStartdsTest, ASilentStartDaemonIsMarkedDownByTheMonitor) {
    config.set("MACHINE_UPDATE_INTERVAL", "2");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(applied("hostB"));
    ASSERT_TRUE(waitForCount("Send QVR_MACHINE_DOWN_EVENT for machine hostB", 1, 15000)) << log.text();
    EXPECT_EQ(1, count("Startd on machine hostB is down"));
}

// Two machines of one group: the same hardware (swap space aside) keeps an
// instance, new hardware moves to a similar instance or a new one, and an
// instance left empty leaves the group.
TEST_F(ResMgrStartdsTest, MachinesShareTheInstancesOfTheirHardware) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    Report four, four_swapped, eight;
    four_swapped.swap = 1 << 20;
    eight.cpus = 8;
    struct Step {
        const char* host;
        Report r;
        std::vector<const char*> lines;  // new lines of this report
    } steps[] = {
        {"hostB", four, {"adding machine hostB to new_mgi rack1.1"}},
        {"hostB", four_swapped, {}},
        {"hostC", four, {"adding machine hostC to similar_mgi rack1.1"}},
        {"hostB", eight, {"removing machine hostB from cur_mgi rack1.1", "adding machine hostB to new_mgi rack1.2"}},
        {"hostC", eight, {"removing machine hostC from cur_mgi rack1.1", "adding machine hostC to similar_mgi rack1.2"}},
        {"hostC", four, {"removing machine hostC from cur_mgi rack1.2", "adding machine hostC to new_mgi rack1.3"}},
        // hostD names no group: it is filed in the generated one.
        {"hostD", four, {"adding machine hostD to new_mgi +others.1"}},
    };
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        int before = count("_mgi ");
        ASSERT_TRUE(applied(s.host, s.r)) << log.text();
        for (const char* line : s.lines) EXPECT_EQ(1, count(line)) << line << "\n" << log.text();
        EXPECT_EQ(before + (int)s.lines.size(), count("_mgi "));
    }
}

// A reread between two reports changes no instance: the new group objects
// carry the old ones' instances and members.
TEST_F(ResMgrStartdsTest, ASighupBetweenReportsKeepsTheInstances) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(applied("hostB"));
    ASSERT_EQ(1, count("adding machine hostB to new_mgi rack1.1"));
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(waitForCount("Re reading config file", 1));
    ASSERT_TRUE(applied("hostB"));
    ASSERT_TRUE(applied("hostC"));
    EXPECT_EQ(1, count("adding machine hostC to similar_mgi rack1.1")) << log.text();
    EXPECT_EQ(2, count("_mgi ")) << log.text();
}

// A machine that leaves the configuration while its start daemon is
// available: with machine authentication on, its start daemon is marked
// down once; without it, nothing happens to it.
TEST_F(ResMgrStartdsTest, AMachineLeavingTheConfigurationIsDownedWithMachineAuthenticationOnly) {
    for (bool authenticate : {true, false}) {
        SCOPED_TRACE(authenticate);
        config.set("MACHINE_AUTHENTICATE", authenticate ? "true" : "false");
        config.setMachines({"hostA", "hostE"});
        int rereads = count("Re reading config file");
        int downs = count("Startd on machine hostE is down");
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(applied("hostE"));
        config.setMachines({"hostA"});
        ASSERT_NO_FATAL_FAILURE(reconfigure());
        ASSERT_TRUE(waitForCount("Re reading config file", rereads + 1));
        ASSERT_NO_FATAL_FAILURE(reconfigure());
        ASSERT_TRUE(waitForCount("Re reading config file", rereads + 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(downs + (authenticate ? 1 : 0), count("Startd on machine hostE is down")) << log.text();
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        master_first = false;
    }
}

// In simulator mode one start daemon stands for its whole group: its report
// is applied to the group's other members first, then to its own machine.
TEST_F(ResMgrStartdsTest, TheSimulatorAppliesAReportToTheWholeGroup) {
    config.setStanza("hostF", {"type = machine", "machine_group = rack1"});
    extra_environment = {"QV_SIMULATOR=1"};
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(report("hostB"));
    ASSERT_TRUE(waitForCount("Marking startd available in machine object for hostB", 1)) << log.text();
    std::string text = log.text();
    size_t c = text.find("STARTD update for \"hostC\"");
    size_t f = text.find("STARTD update for \"hostF\"");
    size_t b = text.find("STARTD update for \"hostB\"");
    ASSERT_NE(std::string::npos, c) << text;
    ASSERT_NE(std::string::npos, f) << text;
    EXPECT_LT(c, b);
    EXPECT_LT(f, b);
    EXPECT_EQ(1, count("Marking startd available in machine object for hostC"));
    EXPECT_EQ(1, count("Marking startd available in machine object for hostF"));
    EXPECT_EQ(0, count("STARTD update for \"hostD\"")) << "not of the group";
}

// A host outside the configuration (machine authentication off) has no
// machine group: its report is refused and the daemon goes on.
TEST_F(ResMgrStartdsTest, AReportFromOutsideTheConfigurationIsRefused) {
    config.set("MACHINE_AUTHENTICATE", "false");
    block.addHost("hostZ");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(applied("hostZ")) << log.text();
    EXPECT_EQ(1, count("Machine hostZ has a NULL machine group.")) << log.text();
    EXPECT_EQ(0, count("Marking startd available in machine object for hostZ"));
    ASSERT_TRUE(applied("hostB"));
    EXPECT_EQ(1, count("Marking startd available in machine object for hostB"));
}

// A start daemon's shutdown: down, one machine down event, the forwarding
// due; applied in order with the reports of its machine.
TEST_F(ResMgrStartdsTest, AShutdownMarksTheStartDaemonDown) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(applied("hostB"));
    ASSERT_TRUE(shutdown("hostB"));
    ASSERT_TRUE(waitForCount("@@@ StartdShutdownLocal machine hostB", 1)) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, count("Send QVR_MACHINE_DOWN_EVENT for machine hostB"));
    EXPECT_EQ(1, count("need_update flag is set to 1."));
    // It is no longer available: the next report makes it so again.
    ASSERT_TRUE(applied("hostB"));
    EXPECT_EQ(2, count("Marking startd available in machine object for hostB"));
}

// Where the resource manager's machine has a region, direct reports are
// ignored; a shutdown is still applied.
TEST_F(ResMgrStartdsTest, WithARegionDirectReportsAreIgnored) {
    config.setStanza("hostA", {"type = machine", "region = east"});
    config.setStanza("east", {"type = region", "region_mgr_list = hostC"});
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(report("hostB"));
    ASSERT_TRUE(waitForCount("Startd update from machine hostB is ignored because there is region manager configured.",
                             1))
        << log.text();
    ASSERT_TRUE(shutdown("hostB"));
    ASSERT_TRUE(waitForCount("@@@ StartdShutdownLocal machine hostB", 1)) << log.text();
    EXPECT_EQ(0, count("STARTD update for"));
}

// The forwarding to the central manager becomes due only when the central
// manager takes start daemon information: its machine's last known version
// (from a header its master sent) is above 219; no central manager, none.
TEST_F(ResMgrStartdsTest, AReportMakesTheForwardingDueForANewCentralManagerOnly) {
    struct Case {
        const char* name;
        int version;  // of hostC's header; 0: no central manager
        int due;
    } cases[] = {{"no central manager", 0, 0}, {"version 219", 219, 0}, {"version 220", 220, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.set("CENTRAL_MANAGER_LIST", c.version ? "hostC" : "");
        int due_before = count("need_update flag is set to 1.");
        int asked_before = count("@@@ GetActiveScheddsCmd");
        ASSERT_NO_FATAL_FAILURE(startServing());
        if (c.version) {
            FakePeer master(block, "hostC");
            master.setTimeout(5000);
            Header h = toResd();
            h.origin = QV_XactMaster;
            h.version = c.version;
            ASSERT_TRUE(master.connect(address(), RESMGR_STREAM_PORT));
            // Every header of that master carries its version: the
            // connection ends without the harness's own end marker.
            ASSERT_TRUE(master.send(GetActiveScheddsCmd, Body(), h));
            ASSERT_TRUE(waitForCount("@@@ GetActiveScheddsCmd", asked_before + 1)) << log.text();
        }
        ASSERT_TRUE(applied("hostB"));
        EXPECT_EQ(due_before + c.due, count("need_update flag is set to 1.")) << log.text();
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        master_first = false;
    }
}

// The consumable checks, one host each: ALL with and without its switch,
// and the cluster's enforcement.
TEST_F(ResMgrStartdsTest, ConsumablesFollowTheReports) {
    config.set("ENFORCE_RESOURCE_USAGE",
               "ConsumableCpus ConsumableMemory ConsumableVirtualMemory ConsumableLargePageMemory");
    struct Case {
        const char* host;
        std::vector<std::string> stanza;
        Report r;
        std::vector<std::string> lines;  // expected once each
        std::vector<std::string> absent;
    };
    Report cpus4, cpus8, memory_above, memory_below, swap, large;
    cpus4.cpus = 4;
    cpus8.cpus = 8;
    memory_above.memory = memory_above.total_memory = 8192;
    memory_below.memory = memory_below.total_memory = 1024;
    swap.total_memory = 2048;
    swap.swap = 2048 * 1024;  // 2048 MB
    large.large_pages = 16;
    large.large_page_size = 16 << 20;  // 256 MB
    std::vector<Case> cases = {
        {"hostB", {"resources = ConsumableCpus(ALL)", "enforce_resources = false"}, cpus8,
         {"Setting initial resource value for ConsumableCpus to 8."}, {"Resetting"}},
        {"hostC", {"resources = ConsumableCpus(ALL)", "resources_all_cpus = false", "enforce_resources = false"},
         cpus8, {}, {"ALL reserved word"}},
        {"hostD", {"resources = ConsumableCpus(8)"}, cpus4,
         {"ConsumableCpus current value 8 is different with the actual available value Startd reported. Resetting to 4."},
         {}},
        {"hostE", {"resources = ConsumableCpus(4)"}, cpus8, {}, {"ConsumableCpus current value"}},
        {"hostF", {"resources = ConsumableMemory(4096)"}, memory_above, {}, {"ConsumableMemory initial value"}},
        {"hostG", {"resources = ConsumableMemory(4096)"}, memory_below,
         {"ConsumableMemory initial value 4096 is greater than Startd reported value. Resetting to 1024."}, {}},
        {"hostH", {"resources = ConsumableVirtualMemory(8192)"}, Report(),
         {"total real memory+large page(4096)\n",
          "ConsumableVirtualMemory initial value 8192 is greater than Startd reported value.  Resetting to 4096."},
         {}},
        {"hostI", {"resources = ConsumableVirtualMemory(8192)"}, swap,
         {"total real memory+large page(2048) swap space(2048)",
          "ConsumableVirtualMemory initial value 8192 is greater than Startd reported value.  Resetting to 4096."},
         {}},
        {"hostJ", {"resources = ConsumableLargePageMemory(1024)"}, large,
         {"ConsumableLargePageMemory initial value 1024 is greater than Startd reported value.  Resetting to 256."},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"type = machine"};
        lines.insert(lines.end(), c.stanza.begin(), c.stanza.end());
        config.setStanza(c.host, lines);
    }
    ASSERT_NO_FATAL_FAILURE(startServing());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::string before = log.text();
        ASSERT_TRUE(applied(c.host, c.r)) << log.text();
        std::string added = log.text().substr(before.size());
        for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, added.find(line)) << line << "\n" << added;
        for (const std::string& line : c.absent) EXPECT_EQ(std::string::npos, added.find(line)) << line << "\n" << added;
    }
}

}  // namespace
}  // namespace qvharness
