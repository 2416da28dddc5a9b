// The machine monitor on the daemon's own clock, run by one daemon object
// in this process on a test configuration (published in the test's own IPC
// namespace): the boundary of silence, the order of the downs of a machine
// whose two daemons are silent, machines of an older configuration, and
// with regions the order of a silent daemon and a silent region manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvConfig.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "support/CapturePrinter.h"
#include "support/PrivateIpc.h"
#include "thread/SemaphoreConfig.h"

namespace {

// Makes readConfiguration public, so that the fixture can load a configuration without starting
// the daemon's service.
class MonitorDaemon : public ResMgrDaemon {
public:
    using QvNetProcess::readConfiguration;
};

// One daemon object serves the whole test program. Machines and their flags therefore outlive a
// single test, which is why heard() resets what it sets.
class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new MonitorDaemon; }
    static MonitorDaemon* daemon;
};
MonitorDaemon* DaemonEnvironment::daemon = nullptr;
// Registered during static initialization; googletest takes ownership and calls SetUp before the
// first test, so resd() must not be used earlier.
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

MonitorDaemon& resd() { return *DaemonEnvironment::daemon; }

// An arbitrary fixed moment that still fits a signed 32-bit integer, also with the 301 seconds one
// test adds.
const long NOW = 2000000000;
const int INTERVAL = 300;

class ResMgrMonitorTest : public ::testing::Test {
protected:
    ResMgrMonitorTest()
        : block(qvharness::LoopbackBlock::currentTestName()),
          tree(qvharness::LoopbackBlock::currentTestName()), config(block, tree.root(), 0),
          segments(block, config) {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        std::vector<std::string> names;
        for (char c = 'A'; c <= 'F'; c++) names.push_back(std::string("mon") + c);
        config.setMachines(names);
        ASSERT_NO_FATAL_FAILURE(read());
    }
    void TearDown() override {
        // The test clock and the environment variable belong to the process, so they are reset
        // here rather than left to the next test.
        ResMgrClock::set(0);
        unsetenv("QUIVR_CONFIG");
    }

    // Publishes the current contents of config and has the daemon read them. Tests call it again
    // after changing config to move the daemon to a newer configuration.
    void read() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile("monA").c_str(), 1);
        SemaphoreConfig::lockConfigWrite("test");
        int rc = resd().readConfiguration();
        if (rc == 0) resd().init_params();
        SemaphoreConfig::unlockConfig("test");
        // Checked only after the unlock: a failed ASSERT returns at once and would otherwise leave
        // the configuration lock held.
        ASSERT_EQ(0, rc);
    }

    // Null when no machine of that name exists or it is not a ResMgrMachine; heard() asserts on
    // this before using the pointer.
    static ResMgrMachine* machine(const char* name) {
        return dynamic_cast<ResMgrMachine*>(Machine::find_machine(name));
    }
    // The machine's daemons as `flags` say, last heard from `age` seconds ago.
    static void heard(const char* name, unsigned flags, long age) {
        ResMgrMachine* m = machine(name);
        ASSERT_NE(nullptr, m);
        m->lockMachine("test");
        // The four bits are cleared first, so the machine ends up with exactly the daemons named
        // in flags, whatever an earlier scan or test left behind.
        m->clearResdFlags(RESD_SCHEDD_CONNECTED | RESD_SCHEDD_UP | RESD_STARTD_AVAILABLE | RESD_REGION_MANAGER);
        m->setResdFlags(flags);
        m->timeStamp(NOW - age);
        m->unlockMachine("test");
    }
    static unsigned flags(const char* name) { return machine(name)->resdFlags(); }

    // Declaration order matters: config is built from block and tree, and segments from block and
    // config.
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
};

// Both bits together, so an expected 0 also proves that the down cleared the connection bit and
// the up bit alike.
const unsigned SCHEDD = RESD_SCHEDD_CONNECTED | RESD_SCHEDD_UP;
const unsigned STARTD = RESD_STARTD_AVAILABLE;

// Ages 300 and 301 sit on the two sides of INTERVAL, for each kind of daemon alone and for both on
// one machine.
TEST_F(ResMgrMonitorTest, SilenceCountsFromTheIntervalOnStrictly) {
    struct Case {
        const char* machine;
        unsigned before;
        long age;
        unsigned after;
    } cases[] = {
        {"monB", STARTD, 300, STARTD},
        {"monC", STARTD, 301, 0},
        {"monD", SCHEDD, 300, SCHEDD},
        {"monE", SCHEDD, 301, 0},
        // Both silent: the job-queue daemon goes first and renews the stamp.
        {"monF", SCHEDD | STARTD, 301, STARTD},
    };
    for (const Case& c : cases) heard(c.machine, c.before, c.age);
    ResMgrClock::set(NOW);
    CapturedDefault log(D_ALWAYS | D_FULLDEBUG);
    resd().monitor_machines(INTERVAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        // Masked to the two daemons under test, so other bits of resd_flags cannot disturb the
        // comparison.
        EXPECT_EQ(c.after, flags(c.machine) & (SCHEDD | STARTD));
    }
    EXPECT_EQ(1, log.log().count("Startd on machine monC is down"));
    EXPECT_EQ(1, log.log().count("Schedd on machine monE is down"));
    EXPECT_EQ(1, log.log().count("Schedd on machine monF is down"));
    EXPECT_EQ(0, log.log().count("Startd on machine monF is down"));

    // The next scan, one interval and a second later, takes its start daemon.
    ResMgrClock::set(NOW + INTERVAL + 1);
    // The stamp of monF was renewed to NOW by the first scan, so its age is now 301, one second
    // past the interval, and the start daemon that survived goes down.
    resd().monitor_machines(INTERVAL);
    EXPECT_EQ(0u, flags("monF") & (SCHEDD | STARTD));
    EXPECT_EQ(1, log.log().count("Startd on machine monF is down"));
}

TEST_F(ResMgrMonitorTest, AMachineOfAnOlderConfigurationIsNeverMarkedDown) {
    config.setMachines({"monA", "monB"});
    ASSERT_NO_FATAL_FAILURE(read());
    // Both machines are equally silent, 3000 seconds, so only their place in the configuration can
    // make the outcomes differ.
    heard("monB", SCHEDD | STARTD, 10 * INTERVAL);
    heard("monC", SCHEDD | STARTD, 10 * INTERVAL);
    ResMgrClock::set(NOW);
    resd().monitor_machines(INTERVAL);
    // Losing the job-queue daemon proves that the scan ran; the start daemon stays because the
    // stamp was renewed by that down.
    EXPECT_EQ(STARTD, flags("monB") & (SCHEDD | STARTD));
    EXPECT_EQ(SCHEDD | STARTD, flags("monC") & (SCHEDD | STARTD)) << "monC left the configuration";
}

// One scan of monB, the region manager of region east when regions are
// configured: the lines it logs, in order, and the lines it must not.
struct MonitorCase {
    // Also becomes the test's name suffix through the generator at the end, so it must be unique
    // and consist of letters, digits and underscores.
    const char* name;
    bool regions;
    bool cluster;
    unsigned flags;
    long age;         // of the machine's time stamp
    long regmgr_age;  // of its region manager time stamp
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class ResMgrMonitorCaseTest : public ResMgrMonitorTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(ResMgrMonitorCaseTest, ScansInOrder) {
    const MonitorCase& c = GetParam();
    // The regions are read in before flags and stamps are set, so the second reading cannot
    // disturb them.
    if (c.regions) {
        config.setMachineLines("monB", {"region = east"});
        config.addStanza("east", {"type = region", "region_mgr_list = monB"});
        ASSERT_NO_FATAL_FAILURE(read());
    }
    heard("monB", c.flags, c.age);
    ResMgrMachine* b = machine("monB");
    b->lockMachine("test");
    // Set apart from the machine's stamp, so a case can make the daemon silent while the region
    // manager is not, as with ages 301 and 300.
    b->regmgrTimeStamp(NOW - c.regmgr_age);
    b->unlockMachine("test");
    ResMgrClock::set(NOW);
    QvCluster* cluster = QvConfig::this_cluster;
    if (!c.cluster) QvConfig::this_cluster = nullptr;
    CapturedDefault log(D_ALWAYS | D_FULLDEBUG);
    resd().monitor_machines(INTERVAL);
    // Put back before the checks, since a failed ASSERT returns and would leave later tests
    // without a cluster.
    QvConfig::this_cluster = cluster;
    std::string text = log.log().all();
    size_t at = 0;
    for (const std::string& line : c.lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << "\"" << line << "\" after offset " << at << ":\n" << text;
        // The next search starts behind this match, so a line that appears only before its
        // predecessor counts as missing. That is how the order of the downs is checked.
        at = found + line.size();
    }
    for (const std::string& line : c.absent) EXPECT_EQ(std::string::npos, text.find(line)) << line << "\n" << text;
}

const unsigned REGMGR = RESD_REGION_MANAGER;

// Each case changes one condition of the scan: both silent, the manager just within the interval,
// a start daemon under regions, the manager flag without regions, and no cluster. The last one
// splits the error message around its source line number, so edits to the monitor do not break it.
INSTANTIATE_TEST_SUITE_P(
    Scans, ResMgrMonitorCaseTest,
    ::testing::Values(
        MonitorCase{"ASilentDaemonGoesBeforeASilentRegionManager", true, true, SCHEDD | REGMGR, 301, 301,
                    {"Entering Monitor Machines", "Schedd on machine monB is down",
                     "Region manager monB is down", "Leaving Monitor Machines"},
                    {}},
        MonitorCase{"ARegionManagerHeardWithinTheIntervalStays", true, true, SCHEDD | REGMGR, 301, 300,
                    {"Schedd on machine monB is down"},
                    {"Region manager monB is down"}},
        MonitorCase{"WithRegionsAStartDaemonIsNeverDownForSilence", true, true, STARTD, 301, 301,
                    {"Leaving Monitor Machines"},
                    {"Startd on machine monB is down", "Region manager monB is down"}},
        MonitorCase{"WithoutRegionsTheManagerFlagIsNotLookedAt", false, true, STARTD | REGMGR, 301, 301,
                    {"Startd on machine monB is down"},
                    {"Region manager monB is down"}},
        MonitorCase{"WithoutAClusterNothingIsScanned", false, false, SCHEDD | STARTD, 301, 301,
                    {"Entering Monitor Machines",
                     "Fatal Error: void ResMgrDaemon::monitor_machines(int)(",
                     "): the cluster region_list MUST NOT be NULL.", "Leaving Monitor Machines"},
                    {"DEBUG resd_machine", "is down"}}),
    [](const ::testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.name); });

}  // namespace
