// The central manager's machine-failure, enable-queue and fair-share
// orders and the machines' barrier reports through a running Quivr_schedd,
// with three fake start daemons.
#include <fcntl.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ObjectWords.h"
#include "ScheddMachinesTest.h"
#include "fwork/RouteWord.h"
#include "util/FairShareData.h"
#include "util/FairShareHashtable.h"
#include "util/FairShareQueue.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.7.0";
const int NO_REPLY = FakePeer::NO_ACK;
const char* const DOWN_LINE = "Server (%s) is being updated to new state (MACHINE_DOWN).";

std::string downLine(const char* host) {
    char line[200];
    snprintf(line, sizeof(line), DOWN_LINE, host);
    return line;
}

struct FailureCase {
    const char* name;
    std::vector<std::string> failed;
    std::vector<Status::state_code> states;  // of hostC, hostD, hostE
    int ack;
    std::vector<bool> down;  // hostC, hostD, hostE marked down afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ScheddMachineFailureTest : public ScheddMachinesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScheddMachineFailureTest, ListedLivePartsGoDownOnlyWhenEveryMachineIsTheSteps) {
    const FailureCase& c = GetParam();
    StepSpec spec = onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING);
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // The statuses the case starts from, as the machines report them.
    std::vector<std::string> hosts = {"hostC", "hostD", "hostE"};
    for (size_t i = 0; i < hosts.size(); i++) {
        if (c.states[i] == Status::STATE_RUNNING) continue;
        ASSERT_NO_FATAL_FAILURE(reportState(hosts[i].c_str(), STEP, (int)c.states[i]));
    }
    EXPECT_EQ(c.ack, order("hostB", MachFailureCmd, machineFailureBody(STEP, c.failed))) << log.text();
    if (c.ack == 1) {
        EXPECT_TRUE(log.waitForLine(downLine(c.failed.back().c_str()).c_str(), 10000)) << log.text();
    }
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    for (size_t i = 0; i < hosts.size(); i++) {
        Status* status = statusOn(steps[0], hosts[i].c_str());
        ASSERT_NE(nullptr, status) << hosts[i];
        EXPECT_EQ((bool)c.down[i], status->state() == Status::STATE_MACHINE_DOWN) << hosts[i];
    }
    if (c.ack != 1) {
        EXPECT_EQ(0, log.count("MACHINE_DOWN")) << log.text();
    }
}

const Status::state_code RUN = Status::STATE_RUNNING;
const Status::state_code DONE = Status::STATE_COMPLETED;

INSTANTIATE_TEST_SUITE_P(
    Lists, ScheddMachineFailureTest,
    ::testing::Values(FailureCase{"OneRunningMachine", {"hostD"}, {RUN, RUN, RUN}, 1, {false, true, false}},
                      FailureCase{"TwoMachines", {"hostC", "hostE"}, {RUN, RUN, RUN}, 1, {true, false, true}},
                      FailureCase{"AMachineOutsideTheStepAfterOneInIt", {"hostC", "hostB"}, {RUN, RUN, RUN}, -1,
                                  {false, false, false}},
                      FailureCase{"OnlyEndedParts", {"hostD"}, {RUN, DONE, RUN}, -2, {false, false, false}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddMachinesTest, AnUnknownStepIsAnsweredMinusOne) {
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(-1, order("hostB", MachFailureCmd, machineFailureBody("hostA.99.0", {"hostC"}))) << log.text();
    EXPECT_GE(log.find("MACH_FAILURE: Could not find corresponding ScheddStep for hostA.99.0."), 0);
}

// The down part keeps the message for the last machine marked down.
TEST_F(ScheddMachinesTest, TheLastMarkedPartCarriesTheFailedMachinesAsAnError) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(1, order("hostB", MachFailureCmd, machineFailureBody(STEP, {"hostC", "hostD"}))) << log.text();
    ASSERT_TRUE(log.waitForLine(downLine("hostD").c_str(), 10000)) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    Status* last = statusOn(steps[0], "hostD");
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(Status::MSG_ERROR, last->messageLevel());
    Vector<string> messages = last->messages();
    ASSERT_EQ(1, messages.size());
    EXPECT_STREQ("The following machines failed while attempting to run the job step:\n\thostC\n\thostD\n",
                 messages[0].c_str());
    EXPECT_EQ(Status::STATE_RUNNING, statusOn(steps[0], "hostC")->previousState());
}

// Killed right after the central manager read the acknowledgement, then
// started again, three times over: each failure went through the state
// machine, before the kill or by the replay at start-up.
TEST_F(ScheddMachinesTest, AnAcknowledgedFailureIsNeverLostAcrossACrash) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    const char* const REPLAYED = "successfully started to perform jobStatusCommand.";
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        int downs = log.count(downLine(host).c_str());
        int replays = log.count(REPLAYED);
        EXPECT_EQ(1, order("hostB", MachFailureCmd, machineFailureBody(STEP, {host}))) << log.text();
        ASSERT_NO_FATAL_FAILURE(restart(SIGKILL));
        bool before = log.count(downLine(host).c_str()) > downs;
        bool replayed = waitUntil([&] { return log.count(REPLAYED) > replays; }, 3000);
        EXPECT_TRUE(before || replayed) << host << "\n" << log.text();
        if (replayed) {
            EXPECT_TRUE(waitUntil([&] { return log.count(downLine(host).c_str()) > downs; }, 10000)) << log.text();
        }
    }
    // A machine down vacates the step, and a step that cannot be restarted
    // is then ended, which marks its machines Removed: none runs it still.
    // The end of its only step ends the job, unless a kill came first.
    std::vector<Step*> steps = storedSteps();
    if (steps.empty()) {
        EXPECT_GE(log.find("TERMINATE_JOB: Job hostA.7 is terminating."), 0) << log.text();
        return;
    }
    ASSERT_EQ(1u, steps.size());
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        Status::state_code state = statusOn(steps[0], host)->state();
        EXPECT_TRUE(state == Status::STATE_MACHINE_DOWN || state == Status::STATE_REMOVED) << host << " " << state;
    }
}

// Killed after the change is stored and before the central manager has its
// acknowledgement, three times over: the change is replayed at each start.
TEST_F(ScheddMachinesTest, AFailureStoredButNotAcknowledgedIsReplayedAfterACrash) {
    environment.push_back("QV_SCHEDD_HOLD_AT=machine-failure-stored");
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    const char* const HELD = "HOLD: machine-failure-stored reached.";
    const char* const REPLAYED = "successfully started to perform jobStatusCommand.";
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        int held = log.count(HELD), replays = log.count(REPLAYED), downs = log.count(downLine(host).c_str());
        int ack = 0;
        std::thread cm([&] {
            FakePeer sender(block, "hostB");
            sender.setTimeout(20000);
            Header header;
            header.origin = QV_XactCM;
            header.destination = QV_XactSchedd;
            if (sender.connect(address(), SCHEDD_PORT) &&
                sender.send(MachFailureCmd, machineFailureBody(STEP, {host}), header))
                ack = sender.ack();
        });
        bool reached = waitUntil([&] { return log.count(HELD) > held; }, 20000);
        // Killed at the hold, or, when it never came, after the order.
        ASSERT_NO_FATAL_FAILURE(restart(SIGKILL));
        cm.join();
        ASSERT_TRUE(reached) << host << "\n" << log.text();
        EXPECT_EQ(NO_REPLY, ack) << host;
        EXPECT_TRUE(waitUntil([&] { return log.count(REPLAYED) > replays; }, 10000)) << host << "\n" << log.text();
        EXPECT_TRUE(waitUntil([&] { return log.count(downLine(host).c_str()) > downs; }, 10000)) << log.text();
    }
}

// ---- the barrier ----

void barrierReport(ScheddMachinesTest& t, LoopbackBlock& block, const std::string& address, const char* host,
                   const char* step) {
    FakePeer sender(block, host);
    ASSERT_TRUE(sender.connect(address, SCHEDD_PORT));
    Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactSchedd;
    ASSERT_TRUE(sender.send(BarrierCmd, Body().str(step), header));
    ASSERT_TRUE(sender.sendEndOfTransmission());
    EXPECT_TRUE(sender.closedByPeer(10000));
    (void)t;
}

TEST_F(ScheddMachinesTest, TheThirdReportOfThreeMachinesOpensTheBarrier) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    const char* const OPEN = "BARRIER: The barrier is open. Sent remove barrier for step hostA.7.0.";
    const char* const NOT_COUNTED = "BARRIER: hostB is not a machine of step hostA.7.0.";
    // A report from outside the step changes nothing.
    ASSERT_NO_FATAL_FAILURE(barrierReport(*this, block, address(), "hostB", STEP));
    ASSERT_TRUE(log.waitForLine(NOT_COUNTED, 10000)) << log.text();
    for (const char* host : {"hostC", "hostD"}) ASSERT_NO_FATAL_FAILURE(barrierReport(*this, block, address(), host, STEP));
    ASSERT_TRUE(waitUntil([&] { return log.count("is ready to barrier removal for step hostA.7.0") == 3; }, 10000));
    EXPECT_EQ(0, log.count(OPEN));
    ASSERT_NO_FATAL_FAILURE(barrierReport(*this, block, address(), "hostE", STEP));
    ASSERT_TRUE(log.waitForLine(OPEN, 10000)) << log.text();
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        EXPECT_TRUE(fakes.waitForLines(host, "command=16 class=HierJobCmd step=hostA.7.0", 1)) << host;
    }
    // A fourth report starts a new count.
    ASSERT_NO_FATAL_FAILURE(barrierReport(*this, block, address(), "hostC", STEP));
    ASSERT_TRUE(waitUntil([&] { return log.count("is ready to barrier removal for step hostA.7.0") == 5; }, 10000));
    EXPECT_EQ(1, log.count(OPEN));
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_EQ(1, commandsTo(host, BarrierCmd, STEP)) << host;
}

// ---- the fair-share order ----

class ScheddFairShareOrderTest : public ScheddMachinesTest {
protected:
    // Entries in the daemon's fair-share store before it starts.
    void storeEntries(const std::vector<std::string>& names) {
        FairShareQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        for (const std::string& n : names) {
            FairShareData* d = new FairShareData(n.c_str(), FairShareData::FAIRSHARE_USER, 1.0, 100);
            d->get_ref("test");
            ASSERT_EQ(0, store.store(*d));
            d->rel_ref("test");
        }
    }

    // The names in the store once the daemon ended.
    std::set<std::string> storedNames() {
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        static std::set<std::string>* into = nullptr;
        std::set<std::string> names;
        into = &names;
        FairShareQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
        store.scan(
            [](FairShareData* d, void*) {
                into->insert(d->name().c_str());
                d->rel_ref("test");
                return 0;
            },
            nullptr);
        into = nullptr;
        return names;
    }

    // The restore order with a table of `names`.
    static Body restore(const std::vector<std::string>& names) {
        FairShareHashtable table("received");
        for (const std::string& n : names)
            table.do_insert(new FairShareData(n.c_str(), FairShareData::FAIRSHARE_USER, 2.0, 200), "test");
        int route = routeWord(QV_XactCM, QV_XactSchedd, FairShareOrderCmd);
        Element* name = Element::allocate_string("received");
        Body body;
        body.i32(1).i32(QV_VarFairShareHashtableName).object(*name, QV_PROTOCOL_VERSION, route);
        name->deallocate();
        appendWords(body, objectWords(QV_PROTOCOL_VERSION, route,
                                      [&](QvStream& stream) { return table.route(stream) != 0; }));
        return body;
    }
};

TEST_F(ScheddFairShareOrderTest, ARestoreReplacesTheTablesEntries) {
    ASSERT_NO_FATAL_FAILURE(storeEntries({"old1", "old2"}));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(0, order("hostB", FairShareOrderCmd, restore({"new1", "new2"}))) << log.text();
    EXPECT_EQ((std::set<std::string>{"new1", "new2"}), storedNames());
}

struct FairShareCase {
    const char* name;
    int order;
    const char* host;
    int ack;
    bool emptied;
};

void PrintTo(const FairShareCase& c, std::ostream* os) { *os << c.name; }

class ScheddFairShareCaseTest : public ScheddFairShareOrderTest, public ::testing::WithParamInterface<FairShareCase> {};

TEST_P(ScheddFairShareCaseTest, OnlyTheCentralManagersClearEmptiesTheTable) {
    const FairShareCase& c = GetParam();
    config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_FAIRSHARE 0x8");
    ASSERT_NO_FATAL_FAILURE(storeEntries({"old1"}));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(c.ack, order(c.host, FairShareOrderCmd,
                           Body().i32(c.order), c.ack == NO_REPLY ? 1500 : 10000))
        << log.text();
    if (c.ack == NO_REPLY) {
        EXPECT_TRUE(log.waitForLine("Filter prevented transaction from executing.", 10000));
    }
    EXPECT_EQ(c.emptied ? std::set<std::string>{} : std::set<std::string>{"old1"}, storedNames());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddFairShareCaseTest,
    ::testing::Values(FairShareCase{"ClearFromTheCentralManager", 0, "hostB", 0, true},
                      FairShareCase{"OrderSevenOnlyAcks", 7, "hostB", 0, false},
                      FairShareCase{"ClearFromAnotherMachine", 0, "hostC", NO_REPLY, false}),
    [](const ::testing::TestParamInfo<FairShareCase>& info) { return std::string(info.param.name); });

// ---- enable queue ----

// While the central manager is away the daemon's report waits between
// retries; each enable order sends it on at once.
TEST_F(ScheddMachinesTest, EnableQueueEndsTheRetryPauseTowardTheCentralManager) {
    config.set("QUEUE_RETRY_DELAY", "60000");
    config.set("QUEUE_RETRY_MAX_DELAY", "60000");
    // A failed attempt on a session key is made again at once, so one
    // round of the queue may take both hang-ups.
    negotiator.answer(JobRemovedCmd, {FakePeer::Reply::hangUp(), FakePeer::Reply::hangUp(), FakePeer::Reply::ack(1)});
    ASSERT_NO_FATAL_FAILURE(serve());
    // A removed report for a step the daemon does not hold.
    EXPECT_EQ(1, order("hostB", JobPrioCmd, Body().str("hostA.99.0").i32(1))) << log.text();
    ASSERT_TRUE(waitUntil([&] { return reports(JobRemovedCmd).size() >= 1; }, 10000)) << log.text();
    for (int round = 0; round < 3 && reports(JobRemovedCmd).size() < 3; round++) {
        // The queue is in its minute's pause once no attempt came for 1 s.
        size_t seen = reports(JobRemovedCmd).size();
        while (waitUntil([&] { return reports(JobRemovedCmd).size() > seen; }, 1000))
            seen = reports(JobRemovedCmd).size();
        if (seen >= 3) break;
        // From a daemon other than the manager.
        EXPECT_EQ(1, order("hostC", EnableNegotiatorQueue, Body())) << log.text();
        EXPECT_TRUE(waitUntil([&] { return reports(JobRemovedCmd).size() > seen; }, 5000)) << log.text();
    }
    EXPECT_EQ(3u, reports(JobRemovedCmd).size());
}

}  // namespace
}  // namespace qvharness
