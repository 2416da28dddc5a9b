// An outside scheduler's start of an idle step (217) through a running
// Quivr_schedd: the resource-manager API played by a fake peer on hostC,
// the daemon's answers and what the step is afterwards in the store.
#include <fcntl.h>

#include <string>
#include <vector>

#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "StepStartBody.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.7.0";

// One machine entry of an assignment, and the plain structure over them.
struct MachineEntry {
    std::string name;
    std::vector<std::vector<int>> tasks;  // the processors of each task
    int first_id = 0;                     // the tasks' ids count up from here
};

class Assignment {
public:
    explicit Assignment(const std::vector<MachineEntry>& entries, const std::vector<qvr_network_usage>& networks = {})
        : entries(entries), networks(networks) {
        for (MachineEntry& e : this->entries) {
            std::vector<qvr_task_data> list;
            for (size_t t = 0; t < e.tasks.size(); t++)
                list.push_back({e.first_id + (int)t, (int)e.tasks[t].size(), e.tasks[t].data()});
            tasks.push_back(list);
        }
        for (size_t m = 0; m < this->entries.size(); m++)
            machines.push_back({(char*)this->entries[m].name.c_str(), (int)tasks[m].size(),
                                tasks[m].empty() ? nullptr : tasks[m].data()});
        resource = {(int)machines.size(), machines.data(), (int)this->networks.size(),
                    this->networks.empty() ? nullptr : this->networks.data()};
    }
    const qvr_job_step_resouce& plain() const { return resource; }

private:
    std::vector<MachineEntry> entries;
    std::vector<std::vector<qvr_task_data>> tasks;
    std::vector<qvr_machine_data> machines;
    std::vector<qvr_network_usage> networks;
    qvr_job_step_resouce resource;
};

class ScheddRmStartTest : public ScheddDaemonTest {
protected:
    ScheddRmStartTest()
        : ScheddDaemonTest(5), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        negotiator.answer(JobRejectedCmd, FakePeer::Reply::ack(1));
        negotiator.answer(JobStartingCmd, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
    }

    // The daemon serving with its job key range; with `startds` the fake
    // start daemons listening and their versions told to the daemon.
    void serve(bool startds = false) {
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        if (!startds) return;
        for (const char* host : {"hostC", "hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
        ASSERT_NO_FATAL_FAILURE(tellStartdVersions({"hostC", "hostD", "hostE"}));
    }

    // The start from hostC as `who`: the reply int, NO_ACK when none came
    // within `reply_ms`.
    int startStep(const std::string& step_id, const Assignment& assignment, Who who = DAEMON_USER,
                  int reply_ms = 10000) {
        int reply = FakePeer::NO_ACK;
        runAs(who, [&] {
            FakePeer api(block, "hostC");
            api.setTimeout(reply_ms);
            ASSERT_TRUE(api.connect(address(), SCHEDD_PORT));
            ASSERT_TRUE(api.send(RmJobStepStartCmd, stepStartBody(step_id, assignment.plain())));
            reply = api.ack();
            ASSERT_TRUE(api.sendEndOfTransmission());
            EXPECT_TRUE(api.closedByPeer(10000));
        });
        return reply;
    }

    // Ends the daemon and reads the stored step back (it lives to the end
    // of the program).
    Step* stored() {
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        // The stored machine sets name machines of this process's registry.
        for (const char* host : {"hostC", "hostD", "hostE"}) Machine::get_machine(host);
        std::vector<Job*> jobs = readStore();
        if (jobs.empty()) return nullptr;
        JobStepList::cursor_t cursor = nullptr;
        return jobs[0]->steps()->next(cursor);
    }

    // The processors of each node's usage of each machine, in order:
    // "hostC <0-1>" per usage and CPU usage.
    static std::vector<std::string> usages(Step* step) {
        std::vector<std::string> seen;
        ContextList<Node>::cursor_t nc = nullptr;
        for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
            MachineUsageSet::cursor_t uc = nullptr;
            for (QvMachine* m = node->machineUsages().next(uc); m != nullptr; m = node->machineUsages().next(uc)) {
                MachineUsageSet::cursor_t found = nullptr;
                for (CpuUsage* cpu : node->machineUsages().attribute(*m, found)->cpuUsages())
                    seen.push_back(std::string(m->getName().c_str()) + " " + cpu->cpuBArray().to_string().c_str());
            }
        }
        return seen;
    }

    FakeStartds fakes;

    static StepSpec idleStep(int mode = Step::SERIAL) {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        spec.parallel_mode = mode;
        return spec;
    }
};

struct RefusalCase {
    const char* name;
    Step::state_code state;   // of the stored step
    bool fenced;              // the daemon's machine stanza says so
    const char* step_id;
    std::vector<MachineEntry> machines;
    int reply;
    const char* line;
    bool looked_up;           // whether the step was looked for
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ScheddRmStartRefusalTest : public ScheddRmStartTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused start is answered and leaves the step as it was stored.
TEST_P(ScheddRmStartRefusalTest, ARefusedStartLeavesTheStepAsItWas) {
    const RefusalCase& c = GetParam();
    if (c.fenced) config.setStanza("hostA", {"type = machine", "schedd_fenced = true"});
    StepSpec spec{c.state, false, Status::STATE_IDLE, false};
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Parameters that do not fit together are not answered: a short wait shows it.
    int reply_ms = c.reply == FakePeer::NO_ACK ? 1500 : 10000;
    EXPECT_EQ(c.reply, startStep(c.step_id, Assignment(c.machines), DAEMON_USER, reply_ms)) << log.text();
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    EXPECT_EQ(c.looked_up ? 1 : 0, log.count("received from Resource Manager Api Process.")) << log.text();
    Step* step = stored();
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(c.state, step->state());
    EXPECT_EQ(0, step->machineStatus().size());
    EXPECT_TRUE(usages(step).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ScheddRmStartRefusalTest,
    ::testing::Values(
        RefusalCase{"Fenced", Step::STATE_IDLE, true, STEP, {{"hostC", {{0, 1}}}}, -5,
                    "JOB_START: Could not start the job, the schedd is currently fenced.", false},
        RefusalCase{"UnknownStep", Step::STATE_IDLE, false, "hostA.99.0", {{"hostC", {{0, 1}}}}, -2,
                    "JOB_START:  Step hostA.99.0 cannot be found in Schedd.", true},
        RefusalCase{"HeldStep", Step::STATE_HOLD, false, STEP, {{"hostC", {{0, 1}}}}, -3,
                    "Resource Manager JOB_START:  Step  hostA.7.0 whose state is HOLD  cannot be started.", true},
        RefusalCase{"UnknownMachine", Step::STATE_IDLE, false, STEP, {{"hostC", {{0}}}, {"hostZ", {{0, 1}}}}, -1,
                    "JOB_START: Step hostA.7.0: machine hostZ is not one of the cluster's.", true},
        RefusalCase{"NoMachine", Step::STATE_IDLE, false, STEP, {}, -1,
                    "JOB_START: Step hostA.7.0: the assignment names no machine.", true},
        RefusalCase{"ProcessorNumber65536", Step::STATE_IDLE, false, STEP, {{"hostC", {{0, 65536}}}},
                    FakePeer::NO_ACK, "Could not receive start job step parms", false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A serial step goes to the one machine given, with the processors of
// its one task, and becomes Pending.
TEST_F(ScheddRmStartTest, ASerialStepStartsOnTheMachineAndProcessorsGiven) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serve(true));
    EXPECT_LE(0, startStep(STEP, Assignment({{"hostC", {{0, 1}}}}))) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostC", "class=JobStartOrder step=hostA.7.0", 1)) << log.text();
    EXPECT_TRUE(fakes.journal("hostD").empty());
    Step* step = stored();
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(Step::STATE_PENDING, step->state());
    ASSERT_EQ(1, step->machineStatus().size());
    EXPECT_EQ(std::vector<std::string>{"hostC <0-1>"}, usages(step));
    Task* master = step->masterTask();
    ASSERT_NE(nullptr, master);
    ASSERT_NE(nullptr, master->getFirstTaskInstance());
    EXPECT_EQ("hostC", std::string(master->getFirstTaskInstance()->machineName().c_str()));
}

// The tasks of a parallel step as each node's usages and instances show
// them: "hostC <0-1>" per CPU usage, the node's task ids.
struct ParallelCase {
    const char* name;
    int node_tasks;  // of the step's one stored node
    std::vector<MachineEntry> machines;
    int nodes;
    std::vector<std::string> usages;
    std::vector<int> ids;  // of the first node's task
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ScheddRmStartParallelTest : public ScheddRmStartTest, public ::testing::WithParamInterface<ParallelCase> {};

TEST_P(ScheddRmStartParallelTest, EachTaskLandsWhereTheAssignmentPutIt) {
    const ParallelCase& c = GetParam();
    StepSpec spec = idleStep(Step::PARALLEL);
    spec.node_tasks = c.node_tasks;
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve(true));
    EXPECT_LE(0, startStep(STEP, Assignment(c.machines))) << log.text();
    for (const MachineEntry& m : c.machines)
        EXPECT_TRUE(fakes.waitForLines(m.name, "class=JobStartOrder step=hostA.7.0", 1)) << m.name << log.text();
    Step* step = stored();
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(Step::STATE_PENDING, step->state());
    EXPECT_EQ(c.nodes, step->nodes().size());
    EXPECT_EQ(c.usages, usages(step));
    Task* task = step->nodes().first()->getAnyNonMasterTask();
    ASSERT_NE(nullptr, task);
    std::vector<int> ids;
    for (int i = 0; i < task->taskIds().size(); i++) ids.push_back(task->taskIds()[i]);
    EXPECT_EQ(c.ids, ids);
    std::vector<int> instances;
    ContextList<TaskInstance>::cursor_t ic = nullptr;
    for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
        instances.push_back(ti->id());
    EXPECT_EQ(c.ids, instances);
}

INSTANTIATE_TEST_SUITE_P(
    Assignments, ScheddRmStartParallelTest,
    ::testing::Values(
        ParallelCase{"TwoMachinesShareTheFourTaskNode", 4,
                     {{"hostC", {{0}, {1}, {2}, {3}}, 0}, {"hostD", {{4}, {5}, {6}, {7}}, 4}}, 1,
                     {"hostC <0>", "hostC <1>", "hostC <2>", "hostC <3>", "hostD <4>", "hostD <5>", "hostD <6>",
                      "hostD <7>"},
                     {0, 1, 2, 3, 4, 5, 6, 7}},
        // Each task's usage holds its own processors only.
        ParallelCase{"TwoTasksOnOneMachine", 2, {{"hostC", {{0, 1}, {2, 3}}, 10}}, 1, {"hostC <0-1>", "hostC <2-3>"},
                     {10, 11}},
        ParallelCase{"ANewNodeForAnotherTaskCount", 4, {{"hostC", {{5}, {6}}, 20}}, 2, {"hostC <5>", "hostC <6>"},
                     {}}),
    [](const ::testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

// A parallel step of an outside scheduler waits for the job key base.
TEST_F(ScheddRmStartTest, AnOutsideSchedulersParallelStepNeedsTheKeyBase) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep(Step::PARALLEL)}, "outside"));
    resmgr.answer(ScheddResetCmd, FakePeer::Reply::none());
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_NO_FATAL_FAILURE(startServing());
    EXPECT_EQ(-4, startStep(STEP, Assignment({{"hostC", {{0}}}}))) << log.text();
    EXPECT_TRUE(fakes.journal("hostC").empty());
}

// The network usages a start gives, in order, as the stored step holds
// them: each entry's id, subsystem and user-space mark, protocol,
// instances, network type, collective groups, immediate send buffers and
// index; window count, adapter memory and end points are not taken.
std::string describe(const QvNetworkUsage& u) {
    return std::to_string(u.networkId()) + (u.subsystem() == QvNetworkUsage::US ? " US" : " IP") + " user-space " +
           std::to_string(u.userSpace()) + " " + u.protocol().c_str() + " x" + std::to_string(u.instances()) +
           " type " + std::to_string(u.networkType()) + " groups " + std::to_string(u.collectiveGroups()) +
           " buffers " + std::to_string(u.immSendBuffers()) + " index " + std::to_string(u.index()) + " left " +
           std::to_string(u.windowCount()) + "," + std::to_string(u.adapterMemory()) + "," +
           std::to_string(u.endpoints());
}

struct NetworkRow {
    qvr_network_usage entry;
    const char* stored;
};

const NetworkRow NETWORK_ROWS[] = {
    {{(1ULL << 40) + 7, 2, 9, 4096, (char*)"MPI", QVR_US_MODE, QVR_SWITCH_NETWORK, 3, 4, 5},
     "1099511627783 US user-space 1 MPI x2 type 0 groups 3 buffers 4 index 0 left 0,0,0"},
    {{11, 1, 9, 4096, (char*)"LAPI", QVR_IP_MODE, QVR_MULTILINK_NETWORK, 0, 1, 5},
     "11 IP user-space 0 LAPI x1 type 2 groups 0 buffers 1 index 1 left 0,0,0"},
    {{12, 1, 0, 0, (char*)"MPI_LAPI", QVR_IP_MODE, QVR_ETHERNET_NETWORK, 0, 0, 0},
     "12 IP user-space 0 MPI_LAPI x1 type 1 groups 0 buffers 0 index 2 left 0,0,0"},
    // Modes and types the API does not have read as IP over Ethernet.
    {{13, 1, 0, 0, (char*)"", (qvr_network_mode)5, (qvr_network_type)9, 0, 0, 0},
     "13 IP user-space 0  x1 type 1 groups 0 buffers 0 index 3 left 0,0,0"},
};

struct NetworkCase {
    const char* name;
    int mode;
    bool taken;  // whether the step takes the usages
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

class ScheddRmStartNetworkTest : public ScheddRmStartTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(ScheddRmStartNetworkTest, ParallelStepsTakeTheNetworkUsagesInOrder) {
    const NetworkCase& c = GetParam();
    StepSpec spec = idleStep(c.mode);
    spec.node_tasks = 1;
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve(true));
    std::vector<qvr_network_usage> entries;
    std::vector<std::string> expected;
    for (const NetworkRow& row : NETWORK_ROWS) {
        entries.push_back(row.entry);
        if (c.taken) expected.push_back(row.stored);
    }
    EXPECT_LE(0, startStep(STEP, Assignment({{"hostC", {{0}}}}, entries))) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostC", "class=JobStartOrder step=hostA.7.0", 1)) << log.text();
    Step* step = stored();
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(Step::STATE_PENDING, step->state());
    std::vector<std::string> seen;
    for (QvNetworkUsage* u : step->networkUsages()) seen.push_back(describe(*u));
    EXPECT_EQ(expected, seen);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScheddRmStartNetworkTest,
                         ::testing::Values(NetworkCase{"Parallel", Step::PARALLEL, true},
                                           NetworkCase{"Mpich", Step::MPICH, true},
                                           // A serial start takes its one machine and nothing else.
                                           NetworkCase{"Serial", Step::SERIAL, false}),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

// A new node of a parallel step gets a master task of its own, copied
// from the step's, only for a batch job whose step says each node has one.
struct NodeMasterCase {
    const char* name;
    Job::step_type_t job_type;
    int indicator;
    bool master;  // whether the new node has a master task
};

void PrintTo(const NodeMasterCase& c, std::ostream* os) { *os << c.name; }

class ScheddRmStartNodeMasterTest : public ScheddRmStartTest, public ::testing::WithParamInterface<NodeMasterCase> {};

TEST_P(ScheddRmStartNodeMasterTest, ANewNodeOfABatchStepGetsItsMasterTask) {
    const NodeMasterCase& c = GetParam();
    job_step_type = c.job_type;
    StepSpec spec = idleStep(Step::PARALLEL);
    spec.node_tasks = 4;
    spec.shape = [&c](Step& step) {
        Task* master = Task::allocate();
        master->taskType(Task::MASTER);
        master->numTasks(1);
        master->addResourceReq("ConsumableCpus", 2);
        master->addResourceReq("ConsumableMemory", 3LL << 30);
        TaskVars* vars = new TaskVars();
        vars->executable("/bin/true");
        master->taskVars(vars);
        step.nodes().first()->addTask(master);
        step.masterTaskIndicator(c.indicator);
        step.taskCounter() = 5;
    };
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve(true));
    // Two tasks per node: no node of the step runs two, so a new one is made.
    EXPECT_LE(0, startStep(STEP, Assignment({{"hostC", {{0}, {1}}}}))) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostC", "class=JobStartOrder step=hostA.7.0", 1)) << log.text();
    Step* step = stored();
    ASSERT_NE(nullptr, step);
    ASSERT_EQ(2, step->nodes().size());
    Node* node = step->nodes().last();
    Task* master = nullptr;
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = node->tasks().next(tc); t != nullptr; t = node->tasks().next(tc))
        if (t->taskType() == Task::MASTER) master = t;
    if (!c.master) {
        EXPECT_EQ(nullptr, master);
        EXPECT_EQ(5, step->taskCounter());
        return;
    }
    ASSERT_NE(nullptr, master);
    EXPECT_EQ(5, master->index()) << "numbered by the step's counter";
    EXPECT_EQ(6, step->taskCounter());
    EXPECT_EQ(1, master->numTasks());
    ASSERT_EQ(2, master->resourceReqs().size());
    EXPECT_EQ(2, master->resourceReqs().find("ConsumableCpus")->amount());
    EXPECT_EQ(3LL << 30, master->resourceReqs().find("ConsumableMemory")->amount());
    ASSERT_NE(nullptr, node->taskVars());
    EXPECT_STREQ("/bin/true", node->taskVars()->executable().c_str());
    ASSERT_EQ(1, master->instances().size());
    EXPECT_STREQ("hostC", master->getFirstTaskInstance()->machineName().c_str());
    Task* tasks = node->getAnyNonMasterTask();
    ASSERT_NE(nullptr, tasks);
    EXPECT_EQ(2, tasks->instances().size());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ScheddRmStartNodeMasterTest,
    ::testing::Values(NodeMasterCase{"BatchWithNodeMasters", Job::BATCH, 1, true},
                      NodeMasterCase{"BatchWithoutNodeMasters", Job::BATCH, 0, false},
                      NodeMasterCase{"InteractiveWithNodeMasters", Job::INTERACTIVE, 1, false}),
    [](const ::testing::TestParamInfo<NodeMasterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
