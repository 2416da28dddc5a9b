// The end of a started step through a running Quivr_schedd: the central
// manager's terminate order (133) and the start daemons' reports of a
// step's end, with three fake start daemons (hostC, hostD, hostE) that
// journal the orders they get and report the step's end by script, and
// the fake central manager (hostB) recording what it is told.
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeRecord.h"
#include "FakeStartds.h"
#include "HistoryRecords.h"
#include "ScheddDaemonTest.h"
#include "ScheddPurgeRequest.h"
#include "SendersByUser.h"
#include "fwork/RouteWord.h"
#include "job/StepVars.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.7.0";
const std::vector<std::string> HOSTS = {"hostC", "hostD", "hostE"};

class ScheddStepEndTest : public ScheddDaemonTest {
protected:
    ScheddStepEndTest()
        : ScheddDaemonTest(5), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_HIERARCHICAL");
        for (int code : {JobRemovedCmd, JobCompletedCmd, JobRejectedCmd, JobVacatedCmd, JobStartingCmd})
            negotiator.answer(code, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    // A running step of job 7 on the three machines, the daemon serving
    // and the fake start daemons listening.
    void serveRunning(int step_var_flags = 0, const char* scheduler = "_Quiverstak_scheduler_ID_",
                      const std::vector<std::string>& machines = HOSTS, int mode = Step::SERIAL) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.step_var_flags = step_var_flags;
        spec.parallel_mode = mode;
        spec.machines = machines;
        ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}, scheduler));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        for (const std::string& host : HOSTS) ASSERT_TRUE(fakes.start(host)) << host;
    }

    // One order of the central manager (hostB); its ack.
    int cmOrder(int code, const Body& body) {
        FakePeer sender(block, "hostB");
        sender.setTimeout(10000);
        EXPECT_TRUE(sender.connect(address(), SCHEDD_PORT));
        Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        EXPECT_TRUE(sender.send(code, body, header));
        int reply = sender.ack();
        EXPECT_TRUE(sender.sendEndOfTransmission());
        EXPECT_TRUE(sender.closedByPeer(10000));
        return reply;
    }

    // The central manager's terminate order for the step; its ack.
    int terminate(int type, const char* user = "alice") {
        return cmOrder(JobTerminateCmd, Body().str(STEP).str(user).i32(type));
    }

    // Each machine reports the step in `state` (a 63 with that state).
    void reportEverywhere(Status::state_code state, const std::vector<std::string>& hosts = HOSTS) {
        for (const std::string& host : hosts)
            ASSERT_TRUE(fakes.rescript(host, "report 0 63 step=" + std::string(STEP) +
                                                 " state=" + std::to_string((int)state) + "\n"))
                << host;
    }

    int told(int code) {
        int n = 0;
        for (int c : codes(negotiator)) n += c == code;
        return n;
    }

    FakeStartds fakes;
};

// Removal of a step running on three machines: the remove orders, Remove
// Pending, the machines' reports, then Removed and one removed report.
TEST_F(ScheddStepEndTest, ARemovedRunningStepEndsRemovedOnceEveryMachineReported) {
    ASSERT_NO_FATAL_FAILURE(serveRunning());
    EXPECT_EQ(1, terminate(0));
    for (const std::string& host : HOSTS)
        EXPECT_TRUE(fakes.waitForLines(host, "command=53", 1)) << host << ": " << joinedLines(fakes.journal(host));
    EXPECT_TRUE(log.waitForLine("->REMOVE_PENDING(new)", 10000)) << log.text();
    EXPECT_EQ(0, told(JobRemovedCmd));
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_REMOVED, {"hostC", "hostD"}));
    ASSERT_TRUE(log.waitForLine("Server (hostD) is being updated to new state (REMOVED)", 10000)) << log.text();
    // Two of three machines are done: the step is still being removed.
    EXPECT_EQ(0, log.count("Instantiated Hierachical Communique with transaction RmStartdFilesTx"));
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_REMOVED, {"hostE"}));
    EXPECT_TRUE(log.waitForLine("->REMOVED(new)", 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return told(JobRemovedCmd) == 1; }, 10000)) << log.text();
    // The start daemons remove the step's files.
    for (const std::string& host : HOSTS)
        EXPECT_TRUE(fakes.waitForLines(host, "command=17", 1)) << host << ": " << joinedLines(fakes.journal(host));
    // The step ended once.
    EXPECT_EQ(1, log.count("transaction RmStartdFilesTx for step hostA.7.0.")) << log.text();
}

struct TerminateCase {
    const char* name;
    int type;
    bool interactive;
    const char* order;  // the job command the machines get; null: none
    const char* pending;
};

void PrintTo(const TerminateCase& c, std::ostream* os) { *os << c.name; }

class ScheddTerminateTest : public ScheddStepEndTest, public ::testing::WithParamInterface<TerminateCase> {};

TEST_P(ScheddTerminateTest, TheTypeDecidesTheOrderAndAnInteractiveStepIsAlwaysRemoved) {
    const TerminateCase& c = GetParam();
    if (c.interactive) job_step_type = Job::INTERACTIVE;
    ASSERT_NO_FATAL_FAILURE(serveRunning(StepVars::STEPVARS_FLAG_RESTART));
    EXPECT_EQ(1, terminate(c.type));
    if (c.order == nullptr) {
        ASSERT_TRUE(log.waitForLine("will be terminated by TERMINATE_BY_SIGNAL", 10000)) << log.text();
        EXPECT_EQ(0, log.count("_PENDING(new)"));
        for (const std::string& host : HOSTS)
            EXPECT_EQ(0, fakes.waitForLines(host, "command=5", 1, 500) ? 1 : 0) << host;
        return;
    }
    EXPECT_TRUE(log.waitForLine(c.pending, 10000)) << log.text();
    for (const std::string& host : HOSTS)
        EXPECT_TRUE(fakes.waitForLines(host, c.order, 1)) << host << ": " << joinedLines(fakes.journal(host));
}

INSTANTIATE_TEST_SUITE_P(
    Types, ScheddTerminateTest,
    ::testing::Values(TerminateCase{"RemoveBatch", 0, false, "command=53", "->REMOVE_PENDING(new)"},
                      TerminateCase{"VacateBatch", 1, false, "command=56", "->VACATE_PENDING(new)"},
                      TerminateCase{"UserHoldBatch", 2, false, "command=56", "->VACATE_PENDING(new)"},
                      TerminateCase{"SystemHoldBatch", 3, false, "command=56", "->VACATE_PENDING(new)"},
                      TerminateCase{"SignalBatch", 4, false, nullptr, nullptr},
                      TerminateCase{"VacateInteractive", 1, true, "command=53", "->REMOVE_PENDING(new)"},
                      TerminateCase{"SignalInteractive", 4, true, "command=53", "->REMOVE_PENDING(new)"}),
    [](const ::testing::TestParamInfo<TerminateCase>& info) { return std::string(info.param.name); });

class ScheddVacateTest : public ScheddStepEndTest, public ::testing::WithParamInterface<bool> {};

// A restartable vacated step goes back to Idle and the central manager
// hears it was vacated; one that may not restart ends Removed.
TEST_P(ScheddVacateTest, AVacatedStepIsRequeuedOrEndsByWhetherItMayRestart) {
    bool restart = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveRunning(restart ? StepVars::STEPVARS_FLAG_RESTART : 0));
    EXPECT_EQ(1, terminate(1));
    ASSERT_TRUE(log.waitForLine("->VACATE_PENDING(new)", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_VACATED));
    if (restart) {
        EXPECT_TRUE(log.waitForLine("VACATE_PENDING(cur)->IDLE(new)", 10000)) << log.text();
        EXPECT_TRUE(waitUntil([&] { return told(JobVacatedCmd) == 1; }, 10000)) << log.text();
        EXPECT_EQ(0, told(JobRemovedCmd));
    } else {
        EXPECT_TRUE(log.waitForLine("COMPLETE_NONRESTARTABLE_JOB: Step hostA.7.0 Completing.", 10000)) << log.text();
        EXPECT_TRUE(log.waitForLine("->REMOVED(new)", 10000)) << log.text();
        EXPECT_TRUE(waitUntil([&] { return told(JobRemovedCmd) >= 1; }, 10000)) << log.text();
        EXPECT_EQ(0, told(JobVacatedCmd));
    }
}

INSTANTIATE_TEST_SUITE_P(Restart, ScheddVacateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Restartable" : "NotRestartable");
                         });

// A user hold from the central manager vacates the step; the vacated
// report tells a central manager above 201 that the step is to be held.
TEST_F(ScheddStepEndTest, AUserHeldStepIsVacatedAndReportedForHolding) {
    ASSERT_NO_FATAL_FAILURE(serveRunning(StepVars::STEPVARS_FLAG_RESTART));
    EXPECT_EQ(1, terminate(2));
    ASSERT_TRUE(log.waitForLine("->VACATE_PENDING(new)", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_VACATED));
    EXPECT_TRUE(log.waitForLine("Setting step hostA.7.0 to vacate and hold", 10000)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return told(JobVacatedCmd) == 1; }, 10000)) << log.text();
    for (const Received& r : negotiator.journal()) {
        if (r.malformed || r.code != JobVacatedCmd) continue;
        WordReader words(r.body);
        std::string sid;
        int dispatched = 0, hold_and_vacate = 0;
        ASSERT_TRUE(words.str(sid) && words.i32(dispatched) && words.i32(hold_and_vacate));
        EXPECT_EQ(STEP, sid);
        EXPECT_EQ(1, hold_and_vacate);
    }
}

// A serial step whose machines all report Completed completes at once:
// Completed, the exit status to the central manager, and the files
// removed.
TEST_F(ScheddStepEndTest, AStepWhoseMachinesAllCompletedIsCompleted) {
    ASSERT_NO_FATAL_FAILURE(serveRunning());
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_COMPLETED));
    EXPECT_TRUE(log.waitForLine("->COMPLETED(new)", 10000)) << log.text();
    EXPECT_TRUE(log.waitForLine("Telling CM that step hostA.7.0 is complete.", 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return told(JobCompletedCmd) == 1; }, 10000)) << log.text();
    for (const std::string& host : HOSTS)
        EXPECT_TRUE(fakes.waitForLines(host, "command=17", 1)) << host << ": " << joinedLines(fakes.journal(host));
}

// A parallel step whose master completed while two machines still run:
// one complete order to each of them, Complete Pending, and Completed
// with one completed report once they are done.
TEST_F(ScheddStepEndTest, AParallelStepCompletesOnceItsOtherMachinesFinish) {
    ASSERT_NO_FATAL_FAILURE(serveRunning(0, "_Quiverstak_scheduler_ID_", HOSTS, Step::PARALLEL));
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_COMPLETED, {"hostC"}));
    EXPECT_TRUE(log.waitForLine("handleCompletion: Send CompleteJobCmd for step hostA.7.0 to 2 machines.", 10000))
        << log.text();
    EXPECT_TRUE(log.waitForLine("->COMPLETE_PENDING(new)", 10000)) << log.text();
    for (const char* host : {"hostD", "hostE"})
        EXPECT_TRUE(fakes.waitForLines(host, "command=89", 1)) << host << ": " << joinedLines(fakes.journal(host));
    EXPECT_EQ(0, told(JobCompletedCmd));
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_COMPLETED, {"hostD", "hostE"}));
    EXPECT_TRUE(waitUntil([&] { return told(JobCompletedCmd) == 1; }, 10000)) << log.text();
    EXPECT_EQ(1, log.count("Send CompleteJobCmd for step hostA.7.0")) << log.text();
    for (const char* host : {"hostD", "hostE"}) EXPECT_EQ(1u, [&] {
            size_t n = 0;
            for (const std::string& l : fakes.journal(host)) n += l.find("command=89") != std::string::npos;
            return n;
        }()) << host;
}

struct RejectCase {
    const char* name;
    const char* max;     // STEP_REJECT_MAX
    const char* action;  // STEP_REJECT_ACTION
    const char* scheduler;
    const char* line;    // logged once; null: no limit line
    int rejected_told;   // rejected reports to the central manager
    int removed_told;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class ScheddRejectedStepTest : public ScheddStepEndTest, public ::testing::WithParamInterface<RejectCase> {};

// The only machine rejects the step: it goes back to Idle, unless the
// reject limit cancels it (ended Removed) or holds it (Idle, held).
TEST_P(ScheddRejectedStepTest, ARejectedStepIsRequeuedCancelledOrHeldByTheLimit) {
    const RejectCase& c = GetParam();
    config.set("STEP_REJECT_MAX", c.max);
    config.set("STEP_REJECT_ACTION", c.action);
    ASSERT_NO_FATAL_FAILURE(serveRunning(StepVars::STEPVARS_FLAG_RESTART, c.scheduler, {"hostC"}));
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_REJECTED, {"hostC"}));
    ASSERT_TRUE(log.waitForLine("->REJECT_PENDING(new)", 10000)) << log.text();
    const char* end = c.removed_told > 0 ? "->REMOVED(new)" : "REJECT_PENDING(cur)->IDLE(new)";
    ASSERT_TRUE(log.waitForLine(end, 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return told(JobRejectedCmd) == c.rejected_told && told(JobRemovedCmd) >= c.removed_told; },
                          10000))
        << log.text();
    if (c.line != nullptr) {
        EXPECT_EQ(1, log.count(c.line)) << log.text();
    }
    EXPECT_EQ(0, log.count(c.line == nullptr ? "REJECT_STEP: Step hostA.7.0 is" : "no such line")) << log.text();
}

const char* const OUTSIDE = "outside_scheduler";
INSTANTIATE_TEST_SUITE_P(
    Limits, ScheddRejectedStepTest,
    ::testing::Values(
        RejectCase{"NoLimit", "-1", "0", "_Quiverstak_scheduler_ID_", nullptr, 1, 0},
        RejectCase{"BelowTheMaximum", "2", "0", "_Quiverstak_scheduler_ID_", nullptr, 1, 0},
        RejectCase{"CancelAtTheMaximum", "1", "0", "_Quiverstak_scheduler_ID_",
                   "REJECT_STEP: Step hostA.7.0 is canceled because it has been rejected 1 time(s).", 0, 1},
        RejectCase{"HoldAtTheMaximum", "1", "1", "_Quiverstak_scheduler_ID_",
                   "REJECT_STEP: Step hostA.7.0 is put in hold because it has been rejected 1 time(s).", 1, 0},
        RejectCase{"AnOutsideSchedulersStepIsNeverCancelled", "1", "0", OUTSIDE, nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

struct VacateOrderCase {
    const char* name;
    const char* script;  // hostC's answer to the vacate order
    const char* end;     // the step's change that follows; null: none
    int told_code;       // what the central manager then hears; 0: nothing
};

void PrintTo(const VacateOrderCase& c, std::ostream* os) { *os << c.name; }

class ScheddVacateOrderTest : public ScheddStepEndTest, public ::testing::WithParamInterface<VacateOrderCase> {};

// The purge of hostC orders its start daemon to vacate the step running
// there (56): -1 (it does not have the step) rejects the step there,
// another answer needs nothing, and a daemon that never answers is tried
// four times before the step is forced idle there.
TEST_P(ScheddVacateOrderTest, TheAnswerToAVacateOrderSettlesTheMachine) {
    const VacateOrderCase& c = GetParam();
    config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
    ASSERT_NO_FATAL_FAILURE(serveRunning(StepVars::STEPVARS_FLAG_RESTART, "_Quiverstak_scheduler_ID_", {"hostC"}));
    ASSERT_TRUE(fakes.rescript("hostC", c.script));
    int reply = FakePeer::NO_ACK;
    runAs(ADMINISTRATOR, [&] {
        FakePeer sender(block, "hostB");
        sender.setTimeout(10000);
        ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(sender.send(ControlCmd, purgeRequest(ADMINISTRATOR_NAME, uidOf(ADMINISTRATOR_NAME), {"hostC"})));
        reply = sender.ack();
        ASSERT_TRUE(sender.sendEndOfTransmission());
    });
    EXPECT_EQ(1, reply);
    ASSERT_TRUE(log.waitForLine("VACATE_FRGN_JOB: Step hostA.7.0 enqueued to Startd on hostC.", 10000)) << log.text();
    if (c.end == nullptr) {
        EXPECT_TRUE(fakes.waitForLines("hostC", "code=56", 1)) << joinedLines(fakes.journal("hostC"));
        ASSERT_TRUE(waitUntil([&] { return log.count("VACATE_FRGN_JOB") >= 1; }, 10000));
        EXPECT_EQ(0, log.count("RUNNING(cur)->IDLE(new)")) << log.text();
        EXPECT_EQ(0, log.count("retrying vacate request")) << log.text();
        return;
    }
    EXPECT_TRUE(log.waitForLine(c.end, 30000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return told(c.told_code) == 1; }, 10000)) << log.text();
    bool never_answered = std::string(c.script).find("hangup") != std::string::npos;
    EXPECT_EQ(never_answered ? 3 : 0, log.count("VACATE_FRGN_JOB: Step hostA.7.0 retrying vacate request to hostC."))
        << log.text();
    EXPECT_EQ(never_answered ? 1 : 0, log.count("Purging vacate request.")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScheddVacateOrderTest,
    ::testing::Values(VacateOrderCase{"NotThere", "order 56 ack -1\n", "RUNNING(cur)->IDLE(new)", JobRejectedCmd},
                      VacateOrderCase{"Zero", "order 56 ack 0\n", nullptr, 0},
                      VacateOrderCase{"One", "order 56 ack 1\n", nullptr, 0},
                      VacateOrderCase{"NeverAnswered", "order 56 hangup\n", "VACATE_PENDING(cur)->IDLE(new)",
                                      JobVacatedCmd}),
    [](const ::testing::TestParamInfo<VacateOrderCase>& info) { return std::string(info.param.name); });

struct SisterCase {
    const char* name;
    Status::state_code reported;  // by the first step's machine
    const char* line;             // about the sister
    const char* order;            // the sister's machine gets
};

void PrintTo(const SisterCase& c, std::ostream* os) { *os << c.name; }

class ScheddCoscheduleTest : public ScheddStepEndTest, public ::testing::WithParamInterface<SisterCase> {};

// Two co-scheduled running steps: the end of one on its machine ends the
// other on its own.
TEST_P(ScheddCoscheduleTest, TheEndOfOneCoscheduledStepEndsItsSister) {
    const SisterCase& c = GetParam();
    int flags = StepVars::STEPVARS_FLAG_COSCHEDULE | StepVars::STEPVARS_FLAG_RESTART;
    StepSpec first{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    first.step_var_flags = flags;
    first.machines = {"hostC"};
    StepSpec sister = first;
    sister.machines = {"hostD"};
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {first, sister}));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    for (const char* host : {"hostC", "hostD"}) ASSERT_TRUE(fakes.start(host)) << host;
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(c.reported, {"hostC"}));
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostD", c.order, 1)) << joinedLines(fakes.journal("hostD"));
    EXPECT_EQ(0, log.count("Step hostA.7.0 is being")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ScheddCoscheduleTest,
    ::testing::Values(SisterCase{"Rejected", Status::STATE_REJECTED,
                                 "Step hostA.7.1 is being vacated because a coschedule step was rejected or vacated",
                                 "command=56"},
                      SisterCase{"Removed", Status::STATE_REMOVED,
                                 "Step hostA.7.1 is being removed because a coschedule step was removed",
                                 "command=53"}),
    [](const ::testing::TestParamInfo<SisterCase>& info) { return std::string(info.param.name); });

class ScheddNotRunTest : public ScheddStepEndTest, public ::testing::WithParamInterface<bool> {};

// The central manager's not-runnable order: a batch step ends NotRun on
// the completion thread, an interactive one is set NotRun at once; the
// central manager is told nothing of the end either way.
TEST_P(ScheddNotRunTest, ANotRunnableStepEndsNotRunUntold) {
    bool interactive = GetParam();
    if (interactive) job_step_type = Job::INTERACTIVE;
    ASSERT_NO_FATAL_FAILURE(serveRunning(0, "_Quiverstak_scheduler_ID_", {"hostC"}));
    EXPECT_EQ(1, cmOrder(JobNotRunCmd, Body().str(STEP).str("no machine fits\n")));
    EXPECT_TRUE(log.waitForLine("->NOTRUN(new)", 10000)) << log.text();
    EXPECT_EQ(interactive ? 0 : 1, log.count("successfully started to complete step hostA.7.0.")) << log.text();
    EXPECT_EQ(interactive ? 1 : 0, log.count("NOT_RUN: Forwarding NOTRUN to API.")) << log.text();
    EXPECT_EQ(0, told(JobRemovedCmd) + told(JobCompletedCmd));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScheddNotRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Interactive" : "Batch");
                         });

// An Idle step no machine carries ends Removed at once on the central
// manager's remove order: no order to any machine, one removed report and
// one state-change event for the outside schedulers.
TEST_F(ScheddStepEndTest, AnIdleStepWithoutMachinesIsRemovedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    EXPECT_EQ(1, terminate(0));
    EXPECT_TRUE(log.waitForLine("REMOVE_PENDING(cur)->REMOVED(new)", 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return told(JobRemovedCmd) == 1; }, 10000)) << log.text();
    EXPECT_EQ(1, log.count("Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step hostA.7.0, new state is REMOVED."))
        << log.text();
    EXPECT_EQ(0, log.count("Instantiated Hierachical Communique")) << log.text();
}

// Steps ending in four ways, one of them after a restart, each reach the
// history file once: the restart reading the ended steps back writes none
// again.
TEST_F(ScheddStepEndTest, EachEndedStepIsWrittenToTheHistoryOnce) {
    std::string history = tree.root() + "/history";
    config.set("HISTORY", history);
    config.set("ACCT", "A_ON");
    std::vector<StepSpec> specs;
    // 0 completes, 1 is removed, 2 vacated though it may not restart, 3
    // not runnable; 4 completes after the restart.
    for (const char* host : {"hostC", "hostD", "hostE", "hostC", "hostD"}) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.machines = {host};
        specs.push_back(spec);
    }
    ASSERT_NO_FATAL_FAILURE(storeJob(7, specs));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    for (const std::string& host : HOSTS) ASSERT_TRUE(fakes.start(host)) << host;
    auto report = [&](const char* host, int step, Status::state_code state) {
        return fakes.rescript(host, "report 0 63 step=hostA.7." + std::to_string(step) +
                                        " state=" + std::to_string((int)state) + "\n");
    };
    auto terminateStep = [&](int step, int type) {
        return cmOrder(JobTerminateCmd, Body().str("hostA.7." + std::to_string(step)).str("alice").i32(type));
    };
    ASSERT_TRUE(report("hostC", 0, Status::STATE_COMPLETED));
    EXPECT_EQ(1, terminateStep(1, 0));
    EXPECT_EQ(1, terminateStep(2, 1));
    EXPECT_EQ(1, cmOrder(JobNotRunCmd, Body().str("hostA.7.3").str("no machine fits\n")));
    ASSERT_TRUE(fakes.waitForLines("hostD", "command=53", 1)) << joinedLines(fakes.journal("hostD"));
    ASSERT_TRUE(report("hostD", 1, Status::STATE_REMOVED));
    ASSERT_TRUE(fakes.waitForLines("hostE", "command=56", 1)) << joinedLines(fakes.journal("hostE"));
    ASSERT_TRUE(report("hostE", 2, Status::STATE_VACATED));
    ASSERT_TRUE(waitUntil([&] { return jobRecords(history).size() >= 4; }, 20000))
        << jobRecords(history).size() << "\n" << log.text();

    int before = log.count("Setting job key range");
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    managers = false;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") > before; }, 20000)) << log.text();
    ASSERT_TRUE(report("hostD", 4, Status::STATE_COMPLETED));
    ASSERT_TRUE(waitUntil([&] { return jobRecords(history).size() >= 5; }, 20000))
        << jobRecords(history).size() << "\n" << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());

    std::map<std::string, int> written;
    for (const std::vector<std::string>& record : jobRecords(history)) {
        ASSERT_FALSE(record.empty());
        EXPECT_EQ("hostA.7", record[0]);
        for (size_t i = 1; i < record.size(); i++) written[record[i]]++;
    }
    std::map<std::string, int> once;
    for (int i = 0; i < 5; i++) once["hostA.7." + std::to_string(i)] = 1;
    EXPECT_EQ(once, written) << log.text();
}

// Fifty running steps end in every way while the daemon is killed; the
// daemon started again verifies each step it read back. No step is lost:
// the central manager hears each end at least once (the removed, vacated,
// completed or rejected report), unless the daemon had stored it before
// the kill; the store holds each step once, ended or back to Idle.
TEST_F(ScheddStepEndTest, StepsEndingWhileTheDaemonIsKilledAreEachReportedAfterItsRestart) {
    const unsigned seed = 20261227;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int steps = 50;
    std::vector<StepSpec> specs;
    for (int i = 0; i < steps; i++) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.step_var_flags = StepVars::STEPVARS_FLAG_RESTART;
        spec.machines = {HOSTS[i % 3]};
        specs.push_back(spec);
    }
    ASSERT_NO_FATAL_FAILURE(storeJob(7, specs));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    for (const std::string& host : HOSTS) ASSERT_TRUE(fakes.start(host)) << host;
    auto id = [](int i) { return "hostA.7." + std::to_string(i); };
    // By i % 5: removed by the central manager, vacated by it, completed,
    // rejected or removed on the machine; each machine reports every end.
    const Status::state_code reported[] = {Status::STATE_REMOVED, Status::STATE_VACATED, Status::STATE_COMPLETED,
                                           Status::STATE_REJECTED, Status::STATE_REMOVED};
    std::map<std::string, std::string> scripts;
    for (int i = 0; i < steps; i++)
        scripts[HOSTS[i % 3]] += "report " + std::to_string(random() % 200) + " 63 step=" + id(i) +
                                 " state=" + std::to_string((int)reported[i % 5]) + "\n";
    auto reportAll = [&] {
        for (const auto& s : scripts) ASSERT_TRUE(fakes.rescript(s.first, s.second)) << s.first;
    };
    // The orders stop at the first that finds the daemon gone.
    std::thread orders([&] {
        FakePeer sender(block, "hostB");
        sender.setTimeout(2000);
        Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        for (int i = 0; i < steps; i++) {
            if (i % 5 > 1) continue;
            if (!sender.connect(address(), SCHEDD_PORT)) return;
            sender.send(JobTerminateCmd, Body().str(id(i)).str("alice").i32(i % 5), header);
            sender.ack();
            sender.sendEndOfTransmission();
            sender.disconnect();
        }
    });
    ASSERT_NO_FATAL_FAILURE(reportAll());
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    ASSERT_TRUE(programs.signal(daemon, SIGKILL));
    EXPECT_EQ(1000 + SIGKILL, programs.wait(daemon, 10000));
    orders.join();

    managers = false;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= 2; }, 20000)) << log.text();
    // The reports that the killed daemon lost come again.
    ASSERT_NO_FATAL_FAILURE(reportAll());
    std::set<std::string> heard;
    auto heardAll = [&] {
        heard.clear();
        for (const Received& r : negotiator.journal()) {
            if (r.malformed || (r.code != JobRemovedCmd && r.code != JobVacatedCmd && r.code != JobCompletedCmd &&
                                r.code != JobRejectedCmd))
                continue;
            WordReader words(r.body);
            std::string sid;
            if (words.str(sid)) heard.insert(sid);
        }
        // An end stored before the kill whose report was still queued is
        // not reported again: the restarted daemon reads the step back
        // ended (or Idle again), and the central manager gets it so in the
        // job list it asks for after the reset.
        const std::string read_back = "doScanQueueJob: Step ";
        for (const std::string& line : log.lines()) {
            size_t at = line.find(read_back);
            if (at == std::string::npos) continue;
            std::string rest = line.substr(at + read_back.size());
            size_t end = rest.find(" is marked ");
            if (end == std::string::npos) continue;
            std::string state = rest.substr(end + 11);
            if (state == "REMOVED." || state == "COMPLETED." || state == "IDLE.") heard.insert(rest.substr(0, end));
        }
        return (int)heard.size() >= steps;
    };
    // Generous: on a machine loaded far past its cores the last end has
    // been seen to take over half a minute after the restart.
    EXPECT_TRUE(waitUntil(heardAll, 60000)) << heard.size() << " of " << steps << " ends heard; not "
                                            << [&] {
                                                   std::string missing;
                                                   for (int i = 0; i < steps; i++)
                                                       if (!heard.count(id(i))) missing += " " + id(i);
                                                   return missing;
                                               }()
                                            << "\n"
                                            << log.text();

    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::vector<Job*> jobs = readStore();
    ASSERT_EQ(1u, jobs.size());
    std::set<std::string> stored;
    JobStepList::cursor_t c = nullptr;
    for (Step* step = jobs[0]->steps()->next(c); step != nullptr; step = jobs[0]->steps()->next(c)) {
        EXPECT_TRUE(stored.insert(step->id().c_str()).second) << "twice: " << step->id().c_str();
        Step::state_code st = step->state();
        EXPECT_TRUE(st == Step::STATE_REMOVED || st == Step::STATE_COMPLETED || st == Step::STATE_IDLE)
            << step->id().c_str() << " " << step->stateName();
    }
    EXPECT_EQ((size_t)steps, stored.size());
    for (Job* j : jobs) j->rel_ref("scan");
}

}  // namespace
}  // namespace qvharness
