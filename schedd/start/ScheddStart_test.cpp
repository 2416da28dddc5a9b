// The start of a step through a running Quivr_schedd: the central
// manager's start order (3), played by a fake peer on the manager's
// machine, for a step of a job in the daemon's store, with three fake
// start daemons (hostC, hostD, hostE) journaling the hierarchical start
// order they receive.
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AssignedStep.h"
#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "ObjectWords.h"
#include "job/StepVars.h"
#include "job/Task.h"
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
    // `script`: hostC's.
    void serve(const std::string& script = "") {
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        ASSERT_TRUE(fakes.start("hostC", script));
        for (const char* host : {"hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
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

    // The step as the central manager sends it back (assignedStep) with the
    // stored step's flags, step variable flags and mode.
    static Step* assigned(const std::vector<std::string>& machines, const std::string& master = "",
                          int flags = 0, int step_var_flags = 0, int mode = Step::SERIAL) {
        Step* step = assignedStep(STEP, machines, master);
        step->flags(flags);
        step->stepVars()->flags(step_var_flags);
        step->parallel_mode = mode;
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
    ASSERT_TRUE(log.waitForLine("Sending update_step_event to resource manager for hostA.7.0", 10000)) << log.text();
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

// The order's nodes take the place of the step's own, as it was stored at
// submission (a master task without instances): the step keeps one node
// whose master task runs once, on the order's machine, after an accepted
// order and after orders refused and offered again.
struct NodesCase {
    const char* name;
    bool drain;  // every order refused after it was read
    int orders;
    Step::state_code after;
};

class ScheddStartNodesTest : public ScheddStartTest, public ::testing::WithParamInterface<NodesCase> {};

TEST_P(ScheddStartNodesTest, TheOrdersNodesReplaceTheSteps) {
    const NodesCase& c = GetParam();
    StepSpec spec = idleStep();
    spec.executable_index = 0;
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions(230));
    if (c.drain) {
        send("hostA", DrainCmd, Body(), 0);
        ASSERT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 10000)) << log.text();
    }
    for (int i = 0; i < c.orders; i++) {
        Step* step = assigned({"hostC"});
        EXPECT_EQ(c.drain ? -1 : 1, startOrder(STEP, step)) << log.text();
        step->rel_ref("test");
    }
    if (!c.drain) {
        ASSERT_TRUE(fakes.waitForLines("hostC", "class=JobStartOrder step=hostA.7.0", 1))
            << joinedLines(fakes.journal("hostC"));
    }
    Step* stored = storedStep();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(c.after, stored->state()) << log.text();
    EXPECT_EQ(1, stored->nodes().size());
    Task* master = stored->masterTask();
    ASSERT_NE(nullptr, master);
    ASSERT_EQ(1, master->instances().size());
    EXPECT_EQ("hostC", std::string(master->getFirstTaskInstance()->machineName().c_str()));
}

INSTANTIATE_TEST_SUITE_P(Nodes, ScheddStartNodesTest,
                         ::testing::Values(NodesCase{"Accepted", false, 1, Step::STATE_PENDING},
                                           NodesCase{"RefusedAndOfferedAgain", true, 3, Step::STATE_IDLE}),
                         [](const ::testing::TestParamInfo<NodesCase>& info) { return std::string(info.param.name); });

// A start order for a Running step is refused and the manager reset; the
// step body is passed over unread, and the next transaction on the same
// connection is read from its start.
TEST_F(ScheddStartTest, ARunningStepResetsTheManagerAndTheConnectionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    int resets = (int)reports(ScheddResetCmd).size();
    Step* step = assigned({"hostC", "hostD"});
    FakePeer sender(block, "hostB");
    ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
    Header header;
    header.origin = QV_XactCM;
    header.destination = QV_XactSchedd;
    ASSERT_TRUE(sender.send(JobStartCmd, Body().str(STEP).object(*step, QV_PROTOCOL_VERSION, CM_ROUTE), header));
    EXPECT_EQ(-1, sender.ack());
    step->rel_ref("test");
    ASSERT_TRUE(sender.send(JobPrioCmd, Body().str(STEP).i32(42), header));
    EXPECT_EQ(1, sender.ack()) << log.text();
    ASSERT_TRUE(sender.sendEndOfTransmission());
    EXPECT_TRUE(sender.closedByPeer(10000));
    EXPECT_TRUE(log.waitForLine("PRIO: Step hostA.7.0 new priority 42.", 10000)) << log.text();
    EXPECT_GE(log.find("JOB_START:  CM sent start order for Step hostA.7.0 whose state is RUNNING."), 0);
    EXPECT_TRUE(waitUntil([&] { return (int)reports(ScheddResetCmd).size() > resets; }, 10000)) << log.text();
    EXPECT_TRUE(fakes.journal("hostC").empty());
}

// How an order the daemon refuses is answered and reported.
enum OrderKind {
    UNKNOWN_STEP,  // an id the daemon does not hold, no body
    ASSIGNED,      // the step on hostC and hostD
    BAD_MASTER,    // the master's first instance on hostD, the list's second
    BROKEN_BODY,   // the step's coding cut in half
    SCALE_ACROSS,  // 110: a cluster list, then the step
};

struct ReplyCase {
    const char* name;
    OrderKind order;
    int reply;
    const char* line;       // a line the daemon logs
    int report;             // the code the central manager gets (0: none checked)
    Step::state_code after; // the step in the store afterwards
    int flags = 0;
    int step_var_flags = 0;
    int mode = Step::SERIAL;
    const char* scheduler = "_Quiverstak_scheduler_ID_";
    bool key_base = true;
    bool drain = false;
    bool interactive = false;
    bool versions = true;
    const char* message = nullptr;  // in the stored step's messages
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ScheddStartReplyTest : public ScheddStartTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ScheddStartReplyTest, TheOrderIsAnsweredAndReported) {
    const ReplyCase& c = GetParam();
    if (c.interactive) job_step_type = Job::INTERACTIVE;
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep(c.flags, c.step_var_flags, c.mode)}, c.scheduler));
    if (!c.key_base) resmgr.answer(ScheddResetCmd, FakePeer::Reply::none());
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_NO_FATAL_FAILURE(startServing());
    if (c.key_base) { ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text(); }
    for (const char* host : {"hostC", "hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
    if (c.versions) { ASSERT_NO_FATAL_FAILURE(tellVersions(230)); }
    if (c.drain) {
        send("hostA", DrainCmd, Body(), 0);
        ASSERT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 10000)) << log.text();
    }
    int reply = NO_REPLY;
    if (c.order == UNKNOWN_STEP) {
        reply = startOrder("hostA.99.0", nullptr);
    } else {
        Step* step = assigned({"hostC", "hostD"}, c.order == BAD_MASTER ? "hostD" : "", c.flags, c.step_var_flags,
                              c.mode);
        if (c.order == BROKEN_BODY) {
            std::vector<unsigned> words = objectWords(QV_PROTOCOL_VERSION, CM_ROUTE, [&](QvStream& s) {
                Element* e = step;
                return s.route(e) != 0;
            });
            Body body;
            body.str(STEP);
            for (size_t i = 0; i < words.size() / 2; i++) body.u32(words[i]);
            reply = send("hostB", JobStartCmd, body);
        } else if (c.order == SCALE_ACROSS) {
            Body body;
            body.str(STEP).i32(1).i32(5).str("cluster2");
            body.object(*step, QV_PROTOCOL_VERSION, routeWord(QV_XactCM, QV_XactSchedd, ScaleAcrossDispatchTx));
            reply = send("hostB", ScaleAcrossDispatchTx, body);
        } else {
            reply = startOrder(STEP, step);
        }
        step->rel_ref("test");
    }
    EXPECT_EQ(c.reply, reply) << log.text();
    if (c.line != nullptr) { EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text(); }
    if (c.report != 0) {
        EXPECT_TRUE(waitUntil([&] { return !reports(c.report).empty(); }, 10000)) << log.text();
    }
    if (c.order == UNKNOWN_STEP) {
        std::vector<Received> removed = reports(JobRemovedCmd);
        ASSERT_EQ(1u, removed.size());
        WordReader words(removed[0].body);
        std::string id;
        ASSERT_TRUE(words.str(id));
        EXPECT_EQ("hostA.99.0", id);
    }
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_TRUE(fakes.journal(host).empty()) << host;
    if (!c.key_base) {
        // Untouched: not even logged as started.
        EXPECT_LT(log.find("JOB_START: Step hostA.7.0 on"), 0);
        EXPECT_LT(log.find("QV: Step hostA.7.0: state change"), 0);
        return;
    }
    Step* stored = storedStep();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(c.after, stored->state()) << log.text();
    if (c.after == Step::STATE_IDLE) { EXPECT_EQ(0, stored->machineStatus().size()); }
    string messages;
    if (c.message != nullptr) { EXPECT_NE(nullptr, strstr(stored->getMessages(messages).c_str(), c.message)); }
}

ReplyCase outsideParallel() {
    ReplyCase c{"AParallelStepOfAnOutsideSchedulerWithoutKeyBase", ASSIGNED, -4, nullptr, 0, Step::STATE_IDLE};
    c.mode = Step::PARALLEL;
    c.scheduler = "outside";
    c.key_base = false;
    return c;
}
ReplyCase draining() {
    ReplyCase c{"ADrainingDaemon", ASSIGNED, -1,
                "JOB_START: Step hostA.7.0 rejected. Schedd flushed or drained.", JobRejectedCmd, Step::STATE_IDLE};
    c.drain = true;
    c.message = "Sched reject step hostA.7.0's start order because it was flushed or drained.";
    return c;
}
// A scale-across dispatch whose every cluster is ready goes on to the
// start, which the draining daemon refuses.
ReplyCase scaleAcrossDraining() {
    ReplyCase c = draining();
    c.name = "AScaleAcrossDispatchToADrainingDaemon";
    c.order = SCALE_ACROSS;
    c.step_var_flags = StepVars::STEPVARS_FLAG_SCALE_ACROSS;
    return c;
}
ReplyCase mpichUnknown() {
    ReplyCase c{"AnMpichStepWhoseVersionsAreNotKnown", ASSIGNED, -1,
                "All nodes assigned are not running Quivr 3.4 or higher to run MPICH jobs.", JobRejectedCmd,
                Step::STATE_IDLE};
    c.step_var_flags = StepVars::STEPVARS_FLAG_MPICHJOB;
    c.versions = false;
    return c;
}
ReplyCase noAllocate() {
    ReplyCase c{"AnInteractiveStepWithoutAllocation", ASSIGNED, 1,
                "tellISS: Sending APINotifyOutboundTx to hostA.", 0, Step::STATE_IDLE};
    c.flags = Step::FLAG_NO_ALLOCATE;
    c.interactive = true;
    return c;
}
ReplyCase interactiveRejected() {
    // NotRun in the daemon; the store is not written for it.
    ReplyCase c{"ARejectedInteractiveStepIsNotRun", ASSIGNED, -1,
                "QV: Step hostA.7.0: state change IDLE(old)->IDLE(cur)->NOTRUN(new)", JobRemovedCmd,
                Step::STATE_IDLE};
    c.interactive = true;
    c.step_var_flags = StepVars::STEPVARS_FLAG_MPICHJOB;
    c.versions = false;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScheddStartReplyTest,
    ::testing::Values(
        ReplyCase{"AnUnknownStep", UNKNOWN_STEP, -1, "JOB_START:  Step hostA.99.0 cannot be found in Schedd.", JobRemovedCmd,
                  Step::STATE_IDLE},
        outsideParallel(), draining(), mpichUnknown(), noAllocate(), interactiveRejected(),
        scaleAcrossDraining(),
        ReplyCase{"ABrokenStepBody", BROKEN_BODY, -1, "JOB_START: Cannot receive step hostA.7.0 from CM.", 0,
                  Step::STATE_IDLE},
        ReplyCase{"AMachineListWhoseMasterIsNotFirst", BAD_MASTER, -1,
                  "STEP(hostA.7.0) MACHINELIST IS CORRUPTED! ABORTING.", JobRejectedCmd, Step::STATE_IDLE}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// With a maximum of 3 rejections and the hold action the third rejection
// holds the step through the central manager and the count starts again;
// with a negative maximum no number of rejections holds it.
struct LimitCase {
    const char* max;
    int holds;  // after four rejections
};

class ScheddRejectLimitTest : public ScheddStartTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ScheddRejectLimitTest, TheThirdRejectionHoldsTheStepAndTheCountStartsAgain) {
    const LimitCase& c = GetParam();
    config.set("STEP_REJECT_MAX", c.max);
    config.set("STEP_REJECT_ACTION", "1");
    negotiator.answer(HoldCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions(230));
    const int orders = 4;
    for (int i = 0; i < orders; i++) {
        Step* step = assigned({"hostC", "hostD"}, "hostD");
        EXPECT_EQ(-1, startOrder(STEP, step)) << log.text();
        step->rel_ref("test");
    }
    ASSERT_TRUE(waitUntil([&] { return (int)reports(JobRejectedCmd).size() == orders; }, 10000)) << log.text();
    if (c.holds > 0) { EXPECT_TRUE(waitUntil([&] { return !reports(HoldCmd).empty(); }, 10000)) << log.text(); }
    EXPECT_EQ(c.holds, (int)reports(HoldCmd).size());
    EXPECT_EQ(c.holds, log.count("REJECT_STEP: Step hostA.7.0 is put in hold because it has been rejected"));
    EXPECT_EQ(c.holds, log.count("REJECT_STEP: Step hostA.7.0 is put in hold because it has been rejected 3 time(s)."));
}

INSTANTIATE_TEST_SUITE_P(Limits, ScheddRejectLimitTest,
                         ::testing::Values(LimitCase{"3", 1}, LimitCase{"-1", 0}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.holds ? "MaximumThree" : "NoMaximum");
                         });

// Versions nobody knows: the daemon asks the resource manager once (234),
// waits for its answer and rejects the step; two steps that time out
// together share the one question.
TEST_F(ScheddStartTest, UnknownVersionsAreAskedForOnceAndTheStepsRejected) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep(), idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serve());
    int replies[2] = {NO_REPLY, NO_REPLY};
    std::vector<std::thread> managers;
    for (int i = 0; i < 2; i++)
        managers.emplace_back([&, i] {
            Step* step = assigned({"hostC", "hostD"});
            step->id(("hostA.7." + std::to_string(i)).c_str());
            replies[i] = startOrder(step->id().c_str(), step, 20000);
            step->rel_ref("test");
        });
    for (std::thread& t : managers) t.join();
    EXPECT_EQ(-1, replies[0]) << log.text();
    EXPECT_EQ(-1, replies[1]) << log.text();
    EXPECT_EQ(2, log.count("schedd could not know some nodes protocol version, and reject step")) << log.text();
    EXPECT_EQ(1, log.count("query resmgr with unknown version startd nodes list."));
    EXPECT_TRUE(waitUntil([&] { return resmgr.journal().size() > 0; }, 10000));
    int asked = 0;
    for (const Received& r : resmgr.journal()) asked += !r.malformed && r.code == QueryMachineVersionCmd;
    EXPECT_EQ(1, asked);
    for (const char* host : {"hostC", "hostD"}) EXPECT_TRUE(fakes.journal(host).empty()) << host;
}

// A machine that cannot start the step fails the order: the step is
// vacated as a whole, by a thread that finds it and takes its lock.
TEST_F(ScheddStartTest, AMachineUnableToStartTheStepHasTheStepVacated) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serve("deliver start hostA.7.0 HIC_UNABLE_TO_START_STEP\n"));
    ASSERT_NO_FATAL_FAILURE(tellVersions(230));
    Step* step = assigned({"hostC", "hostD"});
    EXPECT_EQ(1, startOrder(STEP, step)) << log.text();
    step->rel_ref("test");
    EXPECT_TRUE(log.waitForLine(
        "The Step (hostA.7.0) is being rejected due to error(HIC_UNABLE_TO_START_STEP) on node (hostC).", 20000))
        << log.text();
    EXPECT_TRUE(log.waitForLine("static void WmDaemon::forceVacatesThread(void*): Found corresponding ScheddStep for "
                                "hostA.7.0.",
                                10000))
        << log.text();
    EXPECT_TRUE(log.waitForLine("QV: Step hostA.7.0: state change IDLE(old)->PENDING(cur)->VACATE_PENDING(new)", 10000))
        << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostC", "command=56", 1)) << joinedLines(fakes.journal("hostC"));
    EXPECT_EQ(0, log.count("Sending update_step_event to resource manager"));
}

// The main road through the real start: the start order makes a parallel
// step Pending on its three machines, their start daemons report Ready
// (the first asked for the network count), the step starts with one
// InitiateExec to its master, and the master's Running report runs it:
// the central manager hears it once, the store has it Running, dispatched
// once, over the networks the start daemons gave.
TEST_F(ScheddStartTest, AStartedStepRunsOnItsMachinesReports) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {idleStep(0, 0, Step::PARALLEL)}));
    negotiator.answer(JobStartedCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions(230));
    std::vector<std::string> hosts = {"hostC", "hostD", "hostE"};
    Step* step = assigned(hosts, "", 0, 0, Step::PARALLEL);
    EXPECT_EQ(1, startOrder(STEP, step)) << log.text();
    step->rel_ref("test");
    for (const std::string& host : hosts)
        ASSERT_TRUE(fakes.waitForLines(host, "class=JobStartOrder step=hostA.7.0", 1)) << host;
    // Ready from each machine in turn, then Running from the master.
    for (size_t k = 0; k < hosts.size(); k++) {
        ASSERT_TRUE(fakes.rescript(hosts[k], "networks 3\nreport 0 63 step=hostA.7.0 state=2\n"));
        ASSERT_TRUE(fakes.waitForLines(hosts[k], "report code=63 version=230 step=hostA.7.0 ack=", 1))
            << joinedLines(fakes.journal(hosts[k]));
    }
    ASSERT_TRUE(fakes.waitForLines("hostC", "code=64 ", 1)) << joinedLines(fakes.journal("hostC"));
    EXPECT_TRUE(reports(JobStartedCmd).empty());
    ASSERT_TRUE(fakes.rescript("hostC", "report 0 63 step=hostA.7.0 state=4\n"));
    ASSERT_TRUE(waitUntil([&] { return reports(JobStartedCmd).size() == 1; }, 10000)) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostC", "report code=63 version=230 step=hostA.7.0 ack=1", 1))
        << joinedLines(fakes.journal("hostC"));
    EXPECT_TRUE(fakes.waitForLines("hostC", "report code=63 version=230 step=hostA.7.0 ack=99", 1))
        << joinedLines(fakes.journal("hostC"));
    EXPECT_GE(log.find("->PENDING(cur)->STARTING(new)"), 0) << log.text();

    Step* stored = storedStep();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(Step::STATE_RUNNING, stored->state());
    EXPECT_EQ(1, stored->dispatchCount());
    EXPECT_EQ(3, stored->networkCount());
    EXPECT_EQ(1u, reports(JobStartedCmd).size());
    for (const std::string& host : hosts) {
        int execs = 0;
        for (const std::string& line : fakes.journal(host)) execs += line.find("code=64 ") == 0;
        EXPECT_EQ(host == "hostC" ? 1 : 0, execs) << host;
    }
}

}  // namespace
}  // namespace qvharness
