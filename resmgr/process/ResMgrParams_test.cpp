// The resource manager's parameters (init_params) on test configurations,
// read by one daemon object in this process as it reads them at start-up
// and on SIGHUP (published in the test's own IPC namespace): the topology
// tables, the cluster's topology switch and the RAS log. The daemon ending
// on a bad configuration runs as a real process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "support/CapturePrinter.h"
#include "support/PrivateIpc.h"
#include "thread/SemaphoreConfig.h"
#include "util/RASModule.h"

namespace {

// The daemon with its tables and the reading of the configuration in reach.
class ParamsDaemon : public ResMgrDaemon {
public:
    using QvNetProcess::readConfiguration;
    TopologyTable* table(int which) {
        TopologyTable* tables[4] = {&globalSuperNodePath, &globalSuperSegmentPath,
                                    &globalShuffleSegmentPath, &globalSectorPath};
        return tables[which];
    }
    // The names filed under `index` of table `which`, in the tree's order.
    std::vector<std::string> filed(int which, int index) {
        std::vector<std::string> names;
        TopologyTable::iterator found = table(which)->find(index);
        if (found == table(which)->end()) return names;
        TopologyManager* manager = found->_value;
        BT_Path::Levels levels(0, 5);
        for (ResMgrMachine* m = manager->Path.locate_first(levels); m != nullptr;
             m = manager->Path.locate_next(levels))
            names.push_back(m->getName().c_str());
        return names;
    }
    size_t managers() {
        size_t n = 0;
        for (int i = 0; i < 4; i++) n += table(i)->size();
        return n;
    }
};

class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new ParamsDaemon; }
    static ParamsDaemon* daemon;
};
ParamsDaemon* DaemonEnvironment::daemon = nullptr;
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

ParamsDaemon& resd() { return *DaemonEnvironment::daemon; }

enum Table { SUPER_NODE, SUPER_SEGMENT, SHUFFLE, SECTOR };

struct Filing {
    Table table;
    int index;
    std::vector<std::string> names;
};

struct ParamsCase {
    const char* name;
    // Each machine of the configuration with its stanza lines (after
    // "type = machine"), in name order.
    std::vector<std::pair<std::string, std::vector<std::string>>> machines;
    const char* ras_directory;  // null: not set
    int switch_before;
    int switch_after;
    std::vector<Filing> filings;
    size_t new_managers;
};

class ResMgrParamsTest : public ::testing::TestWithParam<ParamsCase> {
protected:
    ResMgrParamsTest()
        : block(qvharness::LoopbackBlock::currentTestName()),
          tree(qvharness::LoopbackBlock::currentTestName()), config(block, tree.root(), 0),
          segments(block, config) {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
    }
    void TearDown() override { unsetenv("QUIVR_CONFIG"); }

    // Publishes the configuration and reads it, then (with `params`)
    // init_params, as a reading of the configuration does.
    void readParameters(const std::string& machine, bool params = true) {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile(machine).c_str(), 1);
        SemaphoreConfig::lockConfigWrite("test");
        int rc = resd().readConfiguration();
        if (rc == 0 && params) resd().init_params();
        SemaphoreConfig::unlockConfig("test");
        ASSERT_EQ(0, rc);
    }

    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
};

TEST_P(ResMgrParamsTest, FilesTheCurrentMachinesAndSetsTheSwitch) {
    const ParamsCase& c = GetParam();
    std::vector<std::string> names;
    for (const auto& m : c.machines) names.push_back(m.first);
    // A machine for the daemon itself when the case has none.
    std::string me = names.empty() ? std::string(c.name) + "-me" : names.front();
    block.addHost(me);
    config.setMachines({});
    for (const auto& m : c.machines) {
        block.addHost(m.first);
        std::vector<std::string> lines = {"type = machine"};
        lines.insert(lines.end(), m.second.begin(), m.second.end());
        config.addStanza(m.first, lines);
    }
    if (c.ras_directory) config.set("RAS_LOG_DIRECTORY", tree.root() + "/" + c.ras_directory);
    // The switch as an earlier reading left it: the reading below replaces
    // the cluster object, and the switch is carried over.
    ASSERT_NO_FATAL_FAILURE(readParameters(me, false));
    QvConfig::this_cluster->setTopologyScheduling(c.switch_before);
    size_t managers_before = resd().managers();

    CapturedDefault first(D_ALWAYS | D_TOPOLOGY);
    ASSERT_NO_FATAL_FAILURE(readParameters(me));
    ASSERT_NE(nullptr, QvConfig::this_cluster);
    EXPECT_EQ(c.switch_after, QvConfig::this_cluster->getTopologyScheduling());
    for (const Filing& f : c.filings) EXPECT_EQ(f.names, resd().filed(f.table, f.index));
    EXPECT_EQ(managers_before + c.new_managers, resd().managers());
    EXPECT_EQ(0, first.log().count("FAILED"));

    RASModule* ras = RASModule::getDefRASModule();
    ASSERT_NE(nullptr, ras);
    std::string directory = c.ras_directory ? tree.root() + "/" + c.ras_directory : tree.log();
    EXPECT_EQ(directory + "/RM.RAS", ras->logPath().c_str());
    ras->rel_ref();

    // A second reading files nobody again and changes no table.
    size_t filed = 0;
    for (const Filing& f : c.filings) filed += f.names.size();
    {
        CapturedDefault second(D_ALWAYS | D_TOPOLOGY);
        ASSERT_NO_FATAL_FAILURE(readParameters(me));
        EXPECT_EQ((int)filed, second.log().count("(FAILED)"));
        EXPECT_EQ(0, second.log().count("(OK)"));
    }
    for (const Filing& f : c.filings) EXPECT_EQ(f.names, resd().filed(f.table, f.index));
    EXPECT_EQ(managers_before + c.new_managers, resd().managers());
    EXPECT_EQ(c.switch_after, QvConfig::this_cluster->getTopologyScheduling());
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ResMgrParamsTest,
    ::testing::Values(
        ParamsCase{"none", {{"none1", {}}, {"none2", {}}}, nullptr, 1, 0, {}, 0},
        ParamsCase{"shared",
                   {{"shared1", {"super_node = 4", "sector = 9"}},
                    {"shared2", {"super_node = 4"}}},
                   "ras",
                   0,
                   1,
                   {{SUPER_NODE, 4, {"shared1", "shared2"}}, {SECTOR, 9, {"shared1"}}},
                   2},
        // The last machine in name order has no index: the switch stays on.
        ParamsCase{"lastbare",
                   {{"lastbare1", {"super_node = 5", "super_segment = 2",
                                   "shuffle_exchange_segment = 3"}},
                    {"lastbare2", {}}},
                   nullptr,
                   0,
                   1,
                   {{SUPER_NODE, 5, {"lastbare1"}},
                    {SUPER_SEGMENT, 2, {"lastbare1"}},
                    {SHUFFLE, 3, {"lastbare1"}}},
                   3},
        // No current machine: the switch is left as it was.
        ParamsCase{"nomachine", {}, nullptr, 1, 1, {}, 0}),
    [](const ::testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.name); });

// The daemon itself on configurations it refuses to start with.
struct RefusedCase {
    const char* name;
    std::vector<std::string> stanza;  // hostA's lines after "type = machine"
    bool spool;
    const char* line;
};

class ResMgrRefusedStartTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ResMgrRefusedStartTest, EndsWithStatusOneAndItsLine) {
    QV_NEED_PRIVATE_IPC();
    const RefusedCase& c = GetParam();
    qvharness::LoopbackBlock block(qvharness::LoopbackBlock::currentTestName());
    qvharness::TestTree tree(qvharness::LoopbackBlock::currentTestName());
    ASSERT_TRUE(tree.ok());
    qvharness::TestConfiguration config(block, tree.root(), 0);
    block.addHost("hostA");
    std::vector<std::string> lines = {"type = machine"};
    lines.insert(lines.end(), c.stanza.begin(), c.stanza.end());
    config.addStanza("hostA", lines);
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("RESOURCE_MGR_LOG", tree.log() + "/resmgr.log");
    if (c.spool) config.set("SPOOL", tree.spool());
    qvharness::ConfigSegments segments(block, config);
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    qvharness::ChildPrograms programs;
    std::string errors = tree.log() + "/resmgr.err";
    pid_t daemon = programs.start({QV_RESOURCE_MGR}, qvharness::ProgramOptions{
                                                          "", errors, {segments.environment("hostA")}});
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(1, programs.wait(daemon, 20000));
    qvharness::LogWatch err(errors);
    EXPECT_EQ(1, err.count(c.line)) << err.text();
    EXPECT_EQ(0, err.count("STARTING UP")) << err.text();
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ResMgrRefusedStartTest,
    ::testing::Values(RefusedCase{"SectorOnly", {"sector = 3"}, true,
                                  "config: The super node index for the resmgr machine is -1"},
                      RefusedCase{"NoSpool", {}, false, "SPOOL is not set"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
