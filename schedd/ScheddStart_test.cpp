// The start of a step through a running Quivr_schedd: the central
// manager's start order (3), played by a fake peer on the manager's
// machine, for a step of a job in the daemon's store, with three fake
// start daemons (hostC, hostD, hostE) journaling the hierarchical start
// order they receive.
#include <fcntl.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "ScheddSenders.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "fwork/RouteWord.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const int NO_REPLY = FakePeer::NO_ACK;
const int CM_ROUTE = routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd);
const char* const STEP = "hostA.7.0";

std::vector<Job*>* scanned = nullptr;
int keepScanned(Job* job) {
    scanned->push_back(job);
    return 0;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

class ScheddStartTest : public ScheddDaemonTest {
protected:
    ScheddStartTest() : ScheddDaemonTest(5), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_HIERARCHICAL");
        config.set("STARTD_DEBUG", "D_ALWAYS D_HIERARCHICAL");
        negotiator.answer(JobRejectedCmd, FakePeer::Reply::ack(1));
        negotiator.answer(JobStartingCmd, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
    }

    // The daemon serving with its job key range, and the fake start
    // daemons listening.
    void serve() {
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        for (const char* host : {"hostC", "hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
    }

    // The resource manager tells the daemon the start daemons' versions.
    void tellVersions(int version) {
        Body body;
        body.i32(3).i32(5).str("hostC").str("hostD").str("hostE");
        body.i32(3).i32(5).i32(version).i32(version).i32(version);
        int before = log.count("Got ForwardStartdInfoTransaction cmd");
        send("hostB", ForwardStartdInfoTransaction, body, 0);
        ASSERT_TRUE(waitUntil([&] { return log.count("Got ForwardStartdInfoTransaction cmd") > before; }, 10000))
            << log.text();
    }

    // One order from `host`; its reply int within `reply_ms` (NO_REPLY: none).
    int send(const char* host, int code, const Body& body, int reply_ms = 10000) {
        int reply = NO_REPLY;
        FakePeer sender(block, host);
        sender.setTimeout(reply_ms > 0 ? reply_ms : 2000);
        EXPECT_TRUE(sender.connect(address(), SCHEDD_PORT));
        Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        EXPECT_TRUE(sender.send(code, body, header));
        if (reply_ms > 0) reply = sender.ack();
        EXPECT_TRUE(sender.sendEndOfTransmission());
        EXPECT_TRUE(sender.closedByPeer(10000));
        return reply;
    }

    // The step as the central manager assigns it: `machines` in the
    // machine-status set in order, master first; one node whose master
    // task has one instance per machine, its first on `master`.
    static Step* assigned(const std::vector<std::string>& machines, const std::string& master = "") {
        Step* step = Step::allocate();
        step->get_ref("test");
        step->id(STEP);
        step->dispatchTime(time(nullptr));
        for (const std::string& name : machines) {
            QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
            MachineStatusSet::cursor_t c = nullptr;
            step->machineStatus().insert_last(*m, c);
        }
        Node* node = Node::allocate();
        Task* task = Task::allocate();
        task->taskType(Task::MASTER);
        std::vector<std::string> placed = machines;
        if (!master.empty()) placed.insert(placed.begin(), master), placed.pop_back();
        for (const std::string& name : placed) {
            TaskInstance* instance = TaskInstance::allocate();
            instance->machineName(name.c_str());
            task->addTaskInstance(instance);
        }
        node->addTask(task);
        step->addNode(node);
        return step;
    }

    // The start order for `step_id` with `step` as its body.
    int startOrder(const std::string& step_id, Step* step, int reply_ms = 10000) {
        Body body;
        body.str(step_id);
        if (step != nullptr) body.object(*step, QV_PROTOCOL_VERSION, CM_ROUTE);
        return send("hostB", JobStartCmd, body, reply_ms);
    }

    std::vector<Received> reports(int code) {
        std::vector<Received> seen;
        for (const Received& r : negotiator.journal())
            if (!r.malformed && r.code == code) seen.push_back(r);
        return seen;
    }

    // Ends the daemon and reads its store's first job back.
    Step* storedStep() {
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        jobs.clear();
        scanned = &jobs;
        {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            store.scan(keepScanned);
        }
        scanned = nullptr;
        if (jobs.empty()) return nullptr;
        JobStepList::cursor_t cursor = nullptr;
        return jobs[0]->steps()->next(cursor);
    }

    void TearDown() override {
        for (Job* j : jobs) j->rel_ref("test");
    }

    // An Idle step without machines, as the store holds it before a start.
    static StepSpec idleStep(int flags = 0, int step_var_flags = 0, int mode = Step::SERIAL) {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false, flags};
        spec.step_var_flags = step_var_flags;
        spec.parallel_mode = mode;
        return spec;
    }

    std::vector<Job*> jobs;
    FakeStartds fakes;
};

struct VersionCase {
    int version;
    const char* job;  // what the order carries
    int steps;        // in the job it carries
};

class ScheddStartVersionTest : public ScheddStartTest, public ::testing::WithParamInterface<VersionCase> {};

// Two of the three machines get the one order, each once: the whole job
// at 219 and below, at 220 a buffer whose job holds only the started step.
TEST_P(ScheddStartVersionTest, AnIdleStepBecomesPendingWithOneOrderToEachOfItsMachines) {
    const VersionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep(), idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions(c.version));
    Step* step = assigned({"hostC", "hostD"});
    EXPECT_EQ(1, startOrder(STEP, step)) << log.text();
    step->rel_ref("test");
    std::string line = std::string("class=JobStartOrder step=hostA.7.0 dispatch=0 version=230 job=") + c.job +
                       " steps=" + std::to_string(c.steps) + " from=hostA";
    for (const char* host : {"hostC", "hostD"})
        EXPECT_TRUE(fakes.waitForLines(host, line, 1)) << host << ": " << joinedLines(fakes.journal(host));
    ASSERT_TRUE(log.waitForLine("NOT IMPLEMENTED: UpdateStepRmEvent", 10000)) << log.text();
    for (const char* host : {"hostC", "hostD"}) EXPECT_EQ(1u, fakes.journal(host).size()) << host;
    EXPECT_TRUE(fakes.journal("hostE").empty());

    Step* stored = storedStep();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(Step::STATE_PENDING, stored->state());
    ASSERT_EQ(2, stored->machineStatus().size());
    MachineStatusSet::cursor_t cursor = nullptr;
    while (stored->machineStatus().next(cursor) != nullptr)
        EXPECT_EQ(Status::STATE_PENDING, stored->machineStatus().attribute(cursor)->state());
}

INSTANTIATE_TEST_SUITE_P(Versions, ScheddStartVersionTest,
                         ::testing::Values(VersionCase{219, "object", 2}, VersionCase{220, "buffer", 1}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return std::string("Version") + std::to_string(info.param.version);
                         });

}  // namespace
}  // namespace qvharness
