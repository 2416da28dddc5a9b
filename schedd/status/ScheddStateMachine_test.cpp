// The step state machine in one process, on a daemon object that is never
// started: what a machine's report does to the machine, to the step and
// which step-end operation it calls, as one table; then running, preempted
// and resumed steps, the drain's end and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "ScheddFiledStep.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"

// The one daemon object of the program: its constructor installs the
// allocators every test relies on. It records which outcome a report
// leads to instead of carrying it out; the outcomes themselves run
// through real processes in the step-end tests.
class RecordingDaemon : public WmDaemon {
public:
    // The overrides below replace the real operations without calling them, so a step keeps the
    // state the report handling gave it. That is why rows of the table expect a step still RUNNING
    // after removeStep or vacateStep.
    RecordingDaemon() : WmDaemon(1) {}
    void rejectStep(ScheddStep*, int) override { calls.push_back("rejectStep"); }
    void removeStep(ScheddStep*, int*) override { calls.push_back("removeStep"); }
    void vacateStep(ScheddStep*, int*) override { calls.push_back("vacateStep"); }
    void handleCompletion(ScheddStep*) override { calls.push_back("handleCompletion"); }
    void terminateCoscheduleSteps(ScheddStep*, Status::state_code) override {
        calls.push_back("terminateCoscheduleSteps");
    }
    void notifyUser(ScheddStep*, MailId, Step::state_code) override { calls.push_back("notifyUser"); }
    // Grows in call order and may hold the same name twice. It is shared by all tests of the
    // program, so a test that checks it empties it first.
    std::vector<std::string> calls;
};

// Creates the daemon through an environment because googletest runs SetUp after main has started
// and before the first test, when static objects are already built.
class DaemonEnvironment : public ::testing::Environment {
public:
    // No TearDown deletes the daemon, so it stays valid until the process ends.
    void SetUp() override { daemon = new RecordingDaemon(); }
    static RecordingDaemon* daemon;
};
// Null until SetUp has run, so static initialisers must not call wm() or recordedOutcomes().
RecordingDaemon* DaemonEnvironment::daemon = nullptr;
// The variable exists for its initialiser, which registers the environment before main runs.
// Googletest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

// Kept outside the unnamed namespace so that other test sources linked into the program, such as
// the job-state log tests, reach the same daemon.
WmDaemon& wm() { return *DaemonEnvironment::daemon; }
// Hands out the list itself, not a copy, so a caller can also clear it.
std::vector<std::string>& recordedOutcomes() { return DaemonEnvironment::daemon->calls; }

namespace {

// The outcomes in the order the table names them.
const char* const CALLS[] = {"rejectStep", "removeStep", "vacateStep", "handleCompletion",
                             "terminateCoscheduleSteps", "notifyUser"};

// The outcomes called since the last look, each once, in table order.
std::vector<std::string> callsMade(CapturePrinter&) {
    // Takes the list by reference because it is emptied below. Recorded calls of
    // terminateCoscheduleSteps, rejectStep, rejectStep come back as rejectStep,
    // terminateCoscheduleSteps: the order of the calls and their number are lost, so a row cannot
    // check either.
    std::vector<std::string>& calls = DaemonEnvironment::daemon->calls;
    std::vector<std::string> made;
    // A name missing from CALLS is dropped without notice. A new recording override needs its name
    // added there, and expected lists must follow the order of CALLS or the comparison fails.
    for (const char* call : CALLS)
        if (std::find(calls.begin(), calls.end(), call) != calls.end()) made.push_back(call);
    calls.clear();
    return made;
}

// One row of the table: the step and its machines before the report, the report itself, and what
// must hold afterwards. machines needs at least one entry, because the test reads index 0 and
// copies from index 1 on, and reporter must be an index into it.
struct HandlerCase {
    const char* name;
    Step::state_code step_state;
    bool interactive;
    std::vector<Status::state_code> machines;  // their states before; index 0 the master
    int reporter;
    // Kept apart from machine_after because the handling may store another state than the one
    // reported: CANCELED from a machine of a pending step is stored as REMOVED.
    Status::state_code reported;
    Status::state_code machine_after;  // the reporting machine's
    Step::state_code step_after;
    std::vector<std::string> calls;
    // Last and defaulted, so that only the coscheduled rows have to name it.
    int step_vars_flags = 0;
};

// Googletest finds this by argument lookup, so it has to stay in the namespace of HandlerCase. It
// makes a failing row print its name instead of the bytes of the struct.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class StepHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

// Files a step as the row describes, sends a single report and compares three results: the
// reporting machine's state, the step's state and the recorded outcomes.
TEST_P(StepHandlerTest, TheReportMovesTheMachineAndTheStepAndCallsTheOutcome) {
    const HandlerCase& c = GetParam();
    std::string name = c.name;
    // The row's name in lower case becomes the job's name, which gives each row a step id of its
    // own. The cast keeps tolower defined for characters that are negative as plain char.
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    // The master's state is passed to FiledStep separately, so only the machines after index 0 go
    // in here; a one-machine row gives an empty vector.
    std::vector<Status::state_code> others(c.machines.begin() + 1, c.machines.end());
    // A job whose only step is filed Completed is ended by the job-end
    // thread at once; a second (Running) step keeps it filed for the report.
    int steps = c.step_state == Step::STATE_COMPLETED ? 2 : 1;
    FiledStep fs(name, c.step_state, (int)c.machines.size(), c.interactive, c.machines[0], others,
                 c.step_vars_flags, steps);
    CapturedDefault captured(D_ALWAYS);
    // Emptied after the step is filed, so that only what the report causes is compared.
    DaemonEnvironment::daemon->calls.clear();
    fs.report(c.reporter, c.reported);
    EXPECT_EQ(c.machine_after, fs.machineState(c.reporter))
        << Status::stateName(fs.machineState(c.reporter));
    EXPECT_EQ(c.step_after, fs.stepState()) << Step::stateName(fs.stepState());
    // Reading the outcomes also clears them for the next row.
    EXPECT_EQ(c.calls, callsMade(captured.log())) << captured.log().all();
}

using S = Status;
using T = Step;

// PendingBatchOneOfTwoReadyWaits reads: two PENDING machines, machine 1 reports READY and is
// stored so, but machine 0 is still PENDING, so the step stays PENDING and nothing is called. The
// stored state depends on the step as well as on the report: REJECTED becomes IDLE for a running
// batch step, REMOVED for a running interactive one and UNINITIALIZED for an idle batch one. The
// function at the end turns row names into test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StepHandlerTest,
    ::testing::Values(
        // Pending
        HandlerCase{"PendingBatchLastReadyStarts", T::STATE_PENDING, false, {S::STATE_PENDING},
                    0, S::STATE_READY, S::STATE_READY, T::STATE_STARTING, {}},
        HandlerCase{"PendingBatchOneOfTwoReadyWaits", T::STATE_PENDING, false,
                    {S::STATE_PENDING, S::STATE_PENDING}, 1, S::STATE_READY, S::STATE_READY,
                    T::STATE_PENDING, {}},
        HandlerCase{"PendingInteractiveReadyRunsAtOnce", T::STATE_PENDING, true, {S::STATE_PENDING},
                    0, S::STATE_READY, S::STATE_READY, T::STATE_RUNNING, {"notifyUser"}},
        HandlerCase{"PendingInteractiveOneOfTwoReadyWaits", T::STATE_PENDING, true,
                    {S::STATE_PENDING, S::STATE_PENDING}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_PENDING, {}},
        HandlerCase{"PendingInteractiveLastReadyRuns", T::STATE_PENDING, true,
                    {S::STATE_PENDING, S::STATE_READY}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_RUNNING, {"notifyUser"}},
        HandlerCase{"PendingBatchMasterRunningRunsAtOnce", T::STATE_PENDING, false,
                    {S::STATE_PENDING, S::STATE_PENDING}, 0, S::STATE_RUNNING, S::STATE_RUNNING,
                    T::STATE_RUNNING, {"notifyUser"}},
        HandlerCase{"PendingBatchSecondRunningFirstWaits", T::STATE_PENDING, false,
                    {S::STATE_PENDING, S::STATE_PENDING}, 1, S::STATE_RUNNING, S::STATE_RUNNING,
                    T::STATE_PENDING, {}},
        HandlerCase{"PendingCanceledAddsNoText", T::STATE_PENDING, false, {S::STATE_PENDING}, 0,
                    S::STATE_CANCELED, S::STATE_REMOVED, T::STATE_PENDING, {"removeStep"}},
        HandlerCase{"PendingBatchRejectedRejects", T::STATE_PENDING, false, {S::STATE_PENDING}, 0,
                    S::STATE_REJECTED, S::STATE_IDLE, T::STATE_REJECT_PENDING, {"rejectStep"}},
        // Starting
        HandlerCase{"StartingRunningRuns", T::STATE_STARTING, false, {S::STATE_READY}, 0,
                    S::STATE_SOME_RUNNING, S::STATE_RUNNING, T::STATE_RUNNING, {"notifyUser"}},
        HandlerCase{"StartingCompletedCompletes", T::STATE_STARTING, false, {S::STATE_READY}, 0,
                    S::STATE_COMPLETED, S::STATE_COMPLETED, T::STATE_STARTING, {"handleCompletion"}},
        // Running
        HandlerCase{"RunningBatchDownVacatesMachineNotRequeued", T::STATE_RUNNING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_MACHINE_DOWN, S::STATE_MACHINE_DOWN,
                    T::STATE_RUNNING, {"vacateStep"}},
        HandlerCase{"RunningInteractiveDownRemoves", T::STATE_RUNNING, true, {S::STATE_RUNNING}, 0,
                    S::STATE_MACHINE_DOWN, S::STATE_MACHINE_DOWN, T::STATE_RUNNING, {"removeStep"}},
        HandlerCase{"RunningBatchRejectedRejects", T::STATE_RUNNING, false, {S::STATE_RUNNING}, 0,
                    S::STATE_REJECTED, S::STATE_IDLE, T::STATE_REJECT_PENDING, {"rejectStep"}},
        HandlerCase{"RunningInteractiveRejectedRemoves", T::STATE_RUNNING, true, {S::STATE_RUNNING},
                    0, S::STATE_REJECTED, S::STATE_REMOVED, T::STATE_RUNNING, {"removeStep"}},
        HandlerCase{"RunningBatchVacatedVacates", T::STATE_RUNNING, false, {S::STATE_RUNNING}, 0,
                    S::STATE_VACATED, S::STATE_IDLE, T::STATE_RUNNING, {"vacateStep"}},
        HandlerCase{"RunningRemovedRemoves", T::STATE_RUNNING, false, {S::STATE_RUNNING}, 0,
                    S::STATE_REMOVED, S::STATE_REMOVED, T::STATE_RUNNING, {"removeStep"}},
        HandlerCase{"RunningCoscheduledRejectedEndsTheSisters", T::STATE_RUNNING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_REJECTED, S::STATE_IDLE,
                    T::STATE_REJECT_PENDING, {"rejectStep", "terminateCoscheduleSteps"},
                    StepVars::STEPVARS_FLAG_COSCHEDULE},
        HandlerCase{"RunningSomeRunningDoesNothing", T::STATE_RUNNING, false, {S::STATE_RUNNING}, 0,
                    S::STATE_SOME_RUNNING, S::STATE_SOME_RUNNING, T::STATE_RUNNING, {}},
        // The pending ends
        HandlerCase{"CompletePendingRunningCompletesMachineAsRecorded", T::STATE_COMPLETE_PENDING,
                    false, {S::STATE_RUNNING}, 0, S::STATE_RUNNING, S::STATE_RUNNING,
                    T::STATE_COMPLETE_PENDING, {"handleCompletion"}},
        HandlerCase{"RejectPendingCompletedRequeuesIdle", T::STATE_REJECT_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_COMPLETED, S::STATE_IDLE,
                    T::STATE_REJECT_PENDING, {"rejectStep"}},
        HandlerCase{"RejectPendingBatchDownRejectsNotRequeued", T::STATE_REJECT_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_MACHINE_DOWN, S::STATE_MACHINE_DOWN,
                    T::STATE_REJECT_PENDING, {"rejectStep"}},
        HandlerCase{"RejectPendingCoscheduledRejectedLeavesTheSisters", T::STATE_REJECT_PENDING,
                    false, {S::STATE_RUNNING}, 0, S::STATE_REJECTED, S::STATE_IDLE,
                    T::STATE_REJECT_PENDING, {"rejectStep"}, StepVars::STEPVARS_FLAG_COSCHEDULE},
        HandlerCase{"RemovePendingRunningRemovesNotRequeued", T::STATE_REMOVE_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_RUNNING, S::STATE_RUNNING,
                    T::STATE_REMOVE_PENDING, {"removeStep"}},
        HandlerCase{"RemovePendingCompletedRequeuesRemoved", T::STATE_REMOVE_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_COMPLETED, S::STATE_REMOVED,
                    T::STATE_REMOVE_PENDING, {"removeStep"}},
        HandlerCase{"VacatePendingBatchRejectedVacates", T::STATE_VACATE_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_REJECTED, S::STATE_IDLE,
                    T::STATE_VACATE_PENDING, {"vacateStep"}},
        HandlerCase{"VacatePendingCanceledRemoves", T::STATE_VACATE_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_CANCELED, S::STATE_REMOVED,
                    T::STATE_VACATE_PENDING, {"removeStep"}},
        // Preemption and resume
        HandlerCase{"PreemptPendingInteractiveReadyDoesNothing", T::STATE_PREEMPT_PENDING, true,
                    {S::STATE_RUNNING}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_PREEMPT_PENDING, {}},
        HandlerCase{"PreemptPendingBatchReadyStaysPreemptPending", T::STATE_PREEMPT_PENDING, false,
                    {S::STATE_RUNNING}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_PREEMPT_PENDING, {}},
        HandlerCase{"PreemptPendingLastPreemptedPreempts", T::STATE_PREEMPT_PENDING, false,
                    {S::STATE_RUNNING, S::STATE_PREEMPTED}, 0, S::STATE_PREEMPTED,
                    S::STATE_PREEMPTED, T::STATE_PREEMPTED, {}},
        HandlerCase{"PreemptPendingOneOfTwoPreemptedWaits", T::STATE_PREEMPT_PENDING, false,
                    {S::STATE_RUNNING, S::STATE_RUNNING}, 0, S::STATE_PREEMPTED,
                    S::STATE_PREEMPTED, T::STATE_PREEMPT_PENDING, {}},
        HandlerCase{"PreemptedReadyResumesPending", T::STATE_PREEMPTED, false,
                    {S::STATE_PREEMPTED, S::STATE_PREEMPTED}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_RESUME_PENDING, {}},
        HandlerCase{"PreemptedRunningResumesRunning", T::STATE_PREEMPTED, false,
                    {S::STATE_PREEMPTED}, 0, S::STATE_RUNNING, S::STATE_RUNNING, T::STATE_RUNNING,
                    {}},
        HandlerCase{"ResumePendingAllReadyGoesPendingAndStarts", T::STATE_RESUME_PENDING, false,
                    {S::STATE_PREEMPTED, S::STATE_READY}, 0, S::STATE_READY, S::STATE_READY,
                    T::STATE_STARTING, {}},
        HandlerCase{"ResumePendingPendingAndRunningWaits", T::STATE_RESUME_PENDING, false,
                    {S::STATE_PREEMPTED, S::STATE_RUNNING}, 0, S::STATE_PENDING, S::STATE_PENDING,
                    T::STATE_RESUME_PENDING, {}},
        // Idle and the states whose reports are only recorded
        HandlerCase{"IdleBatchRejectedDoesNothing", T::STATE_IDLE, false, {S::STATE_IDLE}, 0,
                    S::STATE_REJECTED, S::STATE_UNINITIALIZED, T::STATE_IDLE, {}},
        HandlerCase{"IdleInteractiveVacatedRemoves", T::STATE_IDLE, true, {S::STATE_IDLE}, 0,
                    S::STATE_VACATED, S::STATE_UNINITIALIZED, T::STATE_IDLE, {"removeStep"}},
        HandlerCase{"IdleRemovedRemoves", T::STATE_IDLE, false, {S::STATE_IDLE}, 0,
                    S::STATE_REMOVED, S::STATE_UNINITIALIZED, T::STATE_IDLE, {"removeStep"}},
        HandlerCase{"HoldCompletedIsOnlyRecorded", T::STATE_HOLD, false, {S::STATE_RUNNING}, 0,
                    S::STATE_COMPLETED, S::STATE_COMPLETED, T::STATE_HOLD, {}},
        HandlerCase{"CompletedRemovedIsOnlyRecorded", T::STATE_COMPLETED, false,
                    {S::STATE_COMPLETED}, 0, S::STATE_REMOVED, S::STATE_REMOVED,
                    T::STATE_COMPLETED, {}}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

// Plain tests may share the fixture's name: the table's rows are registered under the Table
// prefix, as Table/StepHandlerTest, and so form a suite of their own.
TEST(StepHandlerTest, CanceledWhileRunningAddsTheSystemNameToTheMessagesPendingDoesNot) {
    FiledStep running("cancelrun", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    FiledStep pending("cancelpend", Step::STATE_PENDING, 1, false, Status::STATE_PENDING);
    running.report(0, Status::STATE_CANCELED);
    pending.report(0, Status::STATE_CANCELED);
    // The running step proves that the searched text does appear after a cancel; without it, not
    // finding the text in the pending step would show little.
    EXPECT_NE(std::string::npos, running.messages().find("Quiverstack"));
    EXPECT_EQ(std::string::npos, pending.messages().find("Quiverstack"));
}

// Both steps get the same state and the same text, so the interactive flag is the only relevant
// difference between them.
TEST(StepHandlerTest, AnInteractiveEndCopiesTheMachinesMessagesABatchEndDoesNot) {
    FiledStep inter("msginter", Step::STATE_RUNNING, 1, true, Status::STATE_RUNNING);
    FiledStep batch("msgbatch", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    inter.report(0, Status::STATE_MACHINE_DOWN, "node lost its adapter");
    batch.report(0, Status::STATE_MACHINE_DOWN, "node lost its adapter");
    EXPECT_NE(std::string::npos, inter.messages().find("node lost its adapter"));
    EXPECT_EQ(std::string::npos, batch.messages().find("node lost its adapter"));
    // Opened only now, so the count below covers the direct setStepMessages call and not the two
    // reports before it.
    CapturedDefault captured(D_ALWAYS | D_JOB);
    // setStepMessages is called here outside a report, so the test takes the step lock itself.
    inter.ss->Lock("test");
    wm().setStepMessages(inter.ss, -1);
    inter.ss->UnLock("test");
    EXPECT_EQ(1, captured.log().count("setStepMessages: No messages found within the status object."));
}

TEST(StepHandlerTest, AMachineOutsideTheStepChangesNothing) {
    // Supplies a real machine that belongs to another step, rather than a null or invented
    // pointer.
    FiledStep fs("outsider", Step::STATE_PENDING, 1, false, Status::STATE_PENDING);
    FiledStep other("outsider2", Step::STATE_PENDING, 1, false, Status::STATE_PENDING);
    CapturedDefault captured(D_ALWAYS);
    // Needed because the expectation is an empty list, and a name left by an earlier test would
    // break it.
    DaemonEnvironment::daemon->calls.clear();
    // The other step's machine has a Status there, none in this one.
    fs.ss->Lock("test");
    // fs.report names the machine by its index in the step, so an outside machine can only be
    // passed by calling the daemon directly.
    wm().jobStatusCommand(other.ss->machineAt(0), fs.ss);
    fs.ss->UnLock("test");
    EXPECT_EQ(Step::STATE_PENDING, fs.stepState());
    EXPECT_TRUE(callsMade(captured.log()).empty());
}

TEST(StepHandlerTest, OnlyAChangedStateIsAnnouncedToTheOutsideSchedulers) {
    // Two machines are needed: a report from machine 1 alone changes that machine but not the
    // step, which gives the case without an announcement.
    FiledStep fs("announce", Step::STATE_PENDING, 2, false, Status::STATE_PENDING);
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    fs.report(1, Status::STATE_RUNNING);  // not the master: the step stays
    EXPECT_EQ(0, captured.log().count("Send QVR_JOB_STEP_STATE_CHANGE_EVENT"));
    fs.report(0, Status::STATE_RUNNING);
    // The count runs from the start of the capture, so 1 means that the first report added none
    // and the second added exactly one.
    EXPECT_EQ(1, captured.log().count(
                     "Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step announce.1.0, the new state is "
                     "RUNNING."));
}

// ---- running, preemption and resume -------------------------------------

TEST(StepRunningTest, RunningOnceCountsOneDispatchAndTakesTheNetworkCount) {
    // Starts one report short of running. The first RUNNING report makes the change and counts the
    // dispatch; the second report and the direct markStepRunning call find the step already
    // running and must leave the count at 1.
    FiledStep fs("dispatch", Step::STATE_STARTING, 1, false, Status::STATE_READY);
    // Set before the first report, because the step takes the value over when it starts to run.
    wm().number_of_networks.store(3);
    fs.report(0, Status::STATE_RUNNING);
    fs.report(0, Status::STATE_RUNNING);
    fs.ss->Lock("test");
    wm().markStepRunning(fs.ss);
    fs.ss->UnLock("test");
    // The daemon outlives this test, so the 3 is replaced by -1 to keep it from reaching steps
    // that later tests start.
    wm().number_of_networks.store(-1);
    EXPECT_EQ(Step::STATE_RUNNING, fs.stepState());
    EXPECT_EQ(1, fs.ss->step->dispatchCount());
    EXPECT_EQ(3, fs.ss->step->networkCount());
}

TEST(StepRunningTest, AResumedStepAddsOnlyAPastPreemptionToItsPreemptedTime) {
    struct Case {
        // Covers a preemption 100 seconds ago, one still in the future, as after a clock change,
        // and 0 for none recorded. Only the first may add time; the future one would otherwise add
        // a negative span.
        time_t preempted_at;
        bool adds;
    } cases[] = {{time(nullptr) - 100, true}, {time(nullptr) + 1000, false}, {0, false}};
    for (const Case& c : cases) {
        // The last digits keep the job name short: 1700000123 gives resume123 and 0 gives resume0.
        // Each step is destroyed at the end of its pass, before the next is filed.
        FiledStep fs("resume" + std::to_string(c.preempted_at % 1000), Step::STATE_PREEMPTED, 1,
                     false, Status::STATE_PREEMPTED);
        fs.ss->step->preemptionTime(c.preempted_at);
        // Starts from 5 rather than 0 to tell adding from replacing. A preemption 100 seconds ago
        // must give at least 5 + 100 = 105, where replacing would give about 100. The test is for
        // at least 105 because the clock may move on before the report.
        fs.ss->step->preemptedTime(5);
        fs.report(0, Status::STATE_RUNNING);
        EXPECT_EQ(Step::STATE_RUNNING, fs.stepState());
        if (c.adds)
            EXPECT_GE(fs.ss->step->preemptedTime(), 105);
        else
            EXPECT_EQ(5, fs.ss->step->preemptedTime()) << c.preempted_at;
    }
}

// One step takes the daemon through both answers: a report that leaves it running keeps the daemon
// draining, and the one that moves it to Reject Pending completes the drain.
TEST(StepRunningTest, TheReportThatEmptiesADrainingDaemonDrainsIt) {
    FiledStep fs("draining", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    // Stored directly, so the test does not depend on whatever normally starts a drain.
    wm().scheddState.store(scheddDraining);
    fs.report(0, Status::STATE_SOME_RUNNING);  // still running
    EXPECT_EQ(scheddDraining, wm().getScheddState());
    // rejectStep is only recorded here, so the daemon must reach the drained state through the
    // report handling itself, without the step being requeued.
    fs.report(0, Status::STATE_REJECTED);  // Reject Pending counts as idle
    EXPECT_EQ(scheddDrained, wm().getScheddState());
    // The state belongs to the shared daemon and would otherwise stay drained for the tests that
    // follow.
    wm().scheddState.store(scheddRunning);
}

}  // namespace
