// The checks of a step from another cluster against this cluster's class
// stanzas (read in process from a test configuration), and its machines
// from its clusters' shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheddConfiguredDaemon.h"
#include "LoopbackBlock.h"
#include "ScheddTestJobs.h"
#include "TestTree.h"
#include "WmStep.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "job/Node.h"
#include "job/QvLimit.h"
#include "job/QvResourceReq.h"
#include "job/Task.h"
#include "support/PrivateIpc.h"
#include "thread/SemaphoreConfig.h"

namespace {

// Fixture that gives each test its own configuration, built from the running test's name. A test
// first calls readWith with the class stanzas it needs, then makes steps through stepOf and calls
// the step's methods directly, without a running daemon.
class WmStepClassChecksTest : public ::testing::Test {
public:
    WmStepClassChecksTest()
        : block(qvharness::LoopbackBlock::currentTestName()), tree(qvharness::LoopbackBlock::currentTestName()),
          config(block, tree.root(), 1), segments(block, config) {}

    // The configuration with `classes`, read as the daemon reads it.
    void readWith(const std::vector<std::pair<std::string, std::vector<std::string>>>& classes) {
        QV_NEED_PRIVATE_IPC();
        for (const auto& c : classes) config.addStanza(c.first, c.second);
        std::string why;
        // A fatal assertion leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE to stop there.
        ASSERT_TRUE(readTestConfiguration(config, segments, why)) << why;
    }
    // The environment belongs to the whole process, so the variable is removed to keep it from
    // reaching the next test.
    void TearDown() override { unsetenv("QUIVR_CONFIG"); }

    // Makes a job with one step and returns that step. The fixture keeps the job, so the pointer
    // stays usable until the test ends and the test must not release it. A limit of -1 means the
    // step sets none.
    WmStep* stepOf(const char* job_class, long long hard, long long soft) {
        WmJob* job = makeJob("hostA", 1, 1, Step::STATE_IDLE);
        jobs.push_back(job);
        WmStep* step = static_cast<WmStep*>(job->steps()->first());
        step->stepVars()->jobClass(string(job_class));
        step->stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, hard, soft);
        return step;
    }
    ~WmStepClassChecksTest() override {
        // Runs in the destructor's body, before the members are destroyed, so the jobs go while
        // the configuration still exists.
        for (WmJob* job : jobs) job->rel_ref("test");
    }

    std::vector<WmJob*> jobs;
    // Members are initialised in the order declared here, not in that of the constructor's list:
    // the configuration needs the block and the tree, and the segments need the configuration, so
    // the order must be kept.
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
};

// Class "hour" sets both limits to 3600 seconds and "open" sets none, which puts the cases just
// at, just over and well over the limit, and on either side having no limit at all.
TEST_F(WmStepClassChecksTest, WallClockLimitsAgainstTheClass) {
    ASSERT_NO_FATAL_FAILURE(readWith({{"hour", {"type = class", "wall_clock_limit = 1:00:00,1:00:00"}},
                                      {"open", {"type = class"}}}));
    struct Case {
        const char* name;
        const char* job_class;
        long long hard, soft;
        bool valid;
        // Fragments that must appear in the message one after another; a valid case has none.
        std::vector<const char*> sentences;  // in order
    };
    const std::vector<Case> cases = {
        {"StepWithoutALimit", "hour", -1, -1, true, {}},
        {"ClassWithoutALimit", "open", 99999, 99999, true, {}},
        {"EqualPasses", "hour", 3600, 3600, true, {}},
        {"HardOnly", "hour", 3601, 3600, false, {"The hard wall clock limit, 01:00:01 (3601 seconds)"}},
        {"BothOverBothSentencesHardFirst", "hour", 7200, 7200, false,
         {"The hard wall clock limit, 02:00:00 (7200 seconds), for step hostA.1.0, exceeds the hard wall clock "
          "limit, 01:00:00 (3600 seconds), for class hour. ",
          "The soft wall clock limit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmStep* step = stepOf(c.job_class, c.hard, c.soft);
        // A marker text, so that a valid step shows that the check did not write to the message at
        // all.
        string message("untouched");
        EXPECT_EQ(c.valid, step->validWallClockLimit(message));
        std::string text = message.c_str();
        if (c.valid) {
            EXPECT_EQ("untouched", text);
        }
        size_t at = 0;
        for (const char* sentence : c.sentences) {
            size_t found = text.find(sentence, at);
            EXPECT_NE(std::string::npos, found) << text;
            // The next search starts past this match, so the soft sentence is found only if it
            // follows the hard one.
            if (found != std::string::npos) at = found + 1;
        }
        if (std::string(c.name) == "HardOnly") {
            // Finding the hard sentence does not prove that it stands alone; this rules out a soft
            // one for a step whose soft limit, 3600, just equals the class's.
            EXPECT_EQ(std::string::npos, text.find("soft")) << text;
        }
    }
    // Without the class and without the default stanza (a loaded
    // configuration always has one) the step fails, and the daemon goes on.
    SemaphoreConfig::lockConfigWrite("test");
    // Removes every class stanza, "hour" included, while the configuration lock is held for write.
    // The lookups that follow then find neither the named class nor a default.
    QvConfig::clear_stanzas(QV_ClassType);
    SemaphoreConfig::unlockConfig("test");
    string message;
    EXPECT_FALSE(stepOf("nowhere", 10, 10)->validWallClockLimit(message));
    EXPECT_STREQ("validWallClockLimit: Unable to find class stanza for class nowhere.\n", message.c_str());
    // The class that passed or failed by its limits above now fails for want of a stanza, and a
    // second failing check shows that the first did not end the process.
    EXPECT_FALSE(stepOf("hour", 60, 60)->validWallClockLimit(message)) << "still answering";
}

// Covers both answers: a stanza that says true, and one that leaves the keyword out and so
// refuses.
TEST_F(WmStepClassChecksTest, AClassTakesScaleAcrossStepsOnlyWhenItSaysSo) {
    ASSERT_NO_FATAL_FAILURE(readWith({{"wide", {"type = class", "allow_scale_across = true"}},
                                      {"narrow", {"type = class"}}}));
    string message("untouched");
    EXPECT_TRUE(stepOf("wide", -1, -1)->validClass(message));
    // Acceptance must leave the message alone, as the next check reuses the same string.
    EXPECT_STREQ("untouched", message.c_str());
    EXPECT_FALSE(stepOf("narrow", -1, -1)->validClass(message));
    EXPECT_STREQ("Class narrow does not allow jobs that require scale-across scheduling.\n", message.c_str());
}

// "name(amount) ..." of a requirement list, in order.
std::string requirements(const ResourceReqList& list) {
    // The separator goes before each entry but the first, so an empty list gives "" and two
    // entries read "ConsumableCpus(2) Licence(1)". Comparing this text checks names, amounts and
    // order at once.
    std::string text;
    for (QvResourceReq* req : list.entries())
        text += (text.empty() ? "" : " ") + std::string(req->name().c_str()) + "(" + std::to_string(req->amount()) + ")";
    return text;
}

// Class "rich" has one node default and two task defaults. The cases differ in the step's mode and
// in which requirement the node or second task already has, and check the node and both tasks
// after the call. The memory default of 2 mb is expected as 2 * 1024 * 1024 = 2097152.
TEST_F(WmStepClassChecksTest, ClassDefaultsGoWhereTheStepNamesNoneOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(readWith({{"rich",
                                       {"type = class", "default_node_resources = ConsumableMemory(2 mb)",
                                        "default_resources = ConsumableCpus(2) Licence(1)"}},
                                      {"plain", {"type = class"}}}));
    struct Case {
        const char* name;
        const char* job_class;
        int mode;
        // The step's own requirements are added with amount 1, which tells them from the defaults:
        // ConsumableCpus(1) is the node's own, ConsumableCpus(2) comes from the class.
        const char* node_own;   // the node's own requirement ("": none)
        const char* task_own;   // the second task's own requirement
        const char* node_after;
        const char* master_after;  // the first task, a MASTER one
        const char* task_after;
    };
    const std::vector<Case> cases = {
        {"SerialStepEveryTaskGetsThem", "rich", Step::SERIAL, "", "", "ConsumableMemory(2097152)",
         "ConsumableCpus(2) Licence(1)", "ConsumableCpus(2) Licence(1)"},
        {"RdmaAloneStillTakesTheNodeDefaults", "rich", Step::SERIAL, "RDMA", "",
         "RDMA(1) ConsumableMemory(2097152)",
         "ConsumableCpus(2) Licence(1)", "ConsumableCpus(2) Licence(1)"},
        {"ANodeRequirementOfItsOwn", "rich", Step::SERIAL, "ConsumableCpus", "", "ConsumableCpus(1)",
         "ConsumableCpus(2) Licence(1)", "ConsumableCpus(2) Licence(1)"},
        {"ATaskRequirementOfItsOwnKeepsEveryTasksDefaultsOff", "rich", Step::SERIAL, "", "Licence",
         "ConsumableMemory(2097152)", "", "Licence(1)"},
        {"AParallelStepsMasterTaskGetsNone", "rich", Step::PARALLEL, "", "", "ConsumableMemory(2097152)", "",
         "ConsumableCpus(2) Licence(1)"},
        {"AClassWithoutDefaults", "plain", Step::SERIAL, "", "", "", "", ""},
        {"NoClass", "", Step::SERIAL, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmStep* step = stepOf(c.job_class, -1, -1);
        // Set before the defaults are applied, since the mode decides whether the master task is
        // left out.
        step->parallel_mode = c.mode;
        Node* node = new Node();
        if (*c.node_own) node->resourceReqs().add(string(c.node_own), 1);
        Task* master = new Task();
        // The first task is a master in the serial cases too, which shows that its type alone does
        // not keep the defaults away.
        master->taskType(Task::MASTER);
        Task* task = new Task();
        task->taskType(Task::PARALLEL);
        if (*c.task_own) task->addResourceReq(string(c.task_own), 1);
        node->addTask(master);
        node->addTask(task);
        // The node must hang on the step before the call, because the defaults are handed out by
        // walking the step's nodes.
        step->addNode(node);
        step->applyClassDefaultResources();
        EXPECT_EQ(c.node_after, requirements(node->resourceReqs()));
        // In the case where only the second task names a requirement, the master is expected to
        // stay empty: one task's own entry turns the defaults off for the other as well.
        EXPECT_EQ(c.master_after, requirements(master->resourceReqs()));
        EXPECT_EQ(c.task_after, requirements(task->resourceReqs()));
    }
}

// Three clusters with 0, 2 and 2 machines, one name shared by the last two, go through both forms
// of the machine list: one vector per cluster with the shared name kept twice, then the step's own
// set with it kept once.
TEST_F(WmStepClassChecksTest, MachinesFromTheClustersOfAScaleAcrossStep) {
    ASSERT_NO_FATAL_FAILURE(readWith({}));
    WmStep* step = stepOf("any", -1, -1);
    // Without the flag both methods would take the step's own machine set, which is empty here,
    // and ignore the clusters.
    step->stepVars()->flags(StepVars::STEPVARS_FLAG_SCALE_ACROSS);
    // This first call makes the set; inserting into it directly lets the test supply each
    // cluster's share itself.
    StepClusterSet* clusters = step->getStepClusters();
    // "north" gave no machines; "south" and "east" both name hostS.
    const char* names[] = {"north", "south", "east"};
    for (const char* name : names) {
        QvMCluster* cluster = new QvMCluster();
        cluster->setName(name);
        WmClusterAttribute* share = new WmClusterAttribute();
        StepClusterSet::cursor_t c = nullptr;
        ASSERT_TRUE(clusters->insert_last(*cluster, share, c));
        // "north" keeps its attribute with an empty machine set, which is not the same as having
        // no attribute: it still takes a vector.
        if (std::string(name) == "north") continue;
        // "south" gets hostS and hostT, "east" gets hostS and hostU.
        for (const char* host : {"hostS", std::string(name) == "south" ? "hostT" : "hostU"}) {
            MachineStatusSet::cursor_t m = nullptr;
            ASSERT_TRUE(share->machineStatus().insert_last(*machineNamed(host), m)) << host;
            // The two clusters give hostS different states, so the state found later tells whose
            // Status was kept.
            share->machineStatus().attribute(*machineNamed(host), m)
                ->state(std::string(name) == "south" ? Status::STATE_RUNNING : Status::STATE_IDLE);
        }
    }
    Vector<Vector<string>> nodes;
    step->getStartdNodes(nodes);
    ASSERT_EQ(3, nodes.size());
    EXPECT_EQ(0, nodes[0].size()) << "a cluster that gave no machines still takes its place";
    ASSERT_EQ(2, nodes[1].size());
    EXPECT_STREQ("hostS", nodes[1][0].c_str());
    EXPECT_STREQ("hostT", nodes[1][1].c_str());
    ASSERT_EQ(2, nodes[2].size());
    // Element 0 of this vector is hostS again, as the per-cluster form does not drop shared names.
    EXPECT_STREQ("hostU", nodes[2][1].c_str());

    // Called after the per-cluster check, which reads the clusters' shares and not the set this
    // call fills.
    step->generateMachineList();
    std::vector<std::string> machines;
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = step->machineStatus().next(c); m != nullptr; m = step->machineStatus().next(c)) {
        machines.push_back(m->getName().c_str());
        if (machines.back() == "hostS") {
            // RUNNING came from "south", the earlier cluster; IDLE here would mean that "east" had
            // replaced it.
            EXPECT_EQ(Status::STATE_RUNNING, step->machineStatus().attribute(*m, c)->state()) << "the first wins";
        }
    }
    // Order matters as well as content: the machines of "south" come first, then only the new name
    // from "east".
    EXPECT_EQ((std::vector<std::string>{"hostS", "hostT", "hostU"}), machines);
}

}  // namespace
