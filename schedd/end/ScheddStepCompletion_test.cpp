// The step-end operations on the program's daemon object, for the cases no
// peer can bring about yet: a step being vacated or flushed when its
// machines finish, a completion while a checkpoint runs, a step the
// central manager is not to hear of, and removals that must order nothing.
// The job has a second step that stays Running, so no step's end ends the
// job under the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScheddFiledStep.h"
#include "support/CapturePrinter.h"

namespace {

// A filed first step in `state` on two machines in `machine_state`, of a
// two-step job whose second step stays Running.
struct EndingStep : FiledStep {
    EndingStep(const char* name, Step::state_code state, Status::state_code machine_state)
        : FiledStep(lowered(name), state, 2, false, machine_state, {}, StepVars::STEPVARS_FLAG_RESTART, 2) {
        takeCalls();
    }
    std::string toldLine(const char* state) {
        return "doTellCM: (" + std::string(ss->ssid.c_str()) + ")" + state + " to CM";
    }
};

struct PendingCase {
    const char* name;
    bool vacate_pending;
    bool flush_pending;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class PendingEndTest : public ::testing::TestWithParam<PendingCase> {};

// Every machine completed, but the step was being vacated or flushed: it
// is vacated, not completed.
TEST_P(PendingEndTest, AStepVacatedOrFlushedWhenItsMachinesFinishIsVacated) {
    const PendingCase& c = GetParam();
    EndingStep es(c.name, Step::STATE_RUNNING, Status::STATE_COMPLETED);
    es.ss->step->vacate_pending = c.vacate_pending;
    es.ss->step->flush_pending = c.flush_pending;
    CapturedDefault captured(D_ALWAYS);
    es.ss->Lock("test");
    wm().WmDaemon::handleCompletion(es.ss);
    es.ss->UnLock("test");
    EXPECT_EQ(std::vector<std::string>{"vacateStep"}, takeCalls()) << captured.log().all();
    EXPECT_EQ(Step::STATE_RUNNING, es.stepState()) << Step::stateName(es.stepState());
    EXPECT_EQ(0, (long)es.ss->step->completionDate());
    EXPECT_EQ(0, captured.log().count(es.toldLine("COMPLETED"))) << captured.log().all();
}

INSTANTIATE_TEST_SUITE_P(Flags, PendingEndTest,
                         ::testing::Values(PendingCase{"VacatePending", true, false},
                                           PendingCase{"FlushPending", false, true},
                                           PendingCase{"Both", true, true}),
                         [](const ::testing::TestParamInfo<PendingCase>& info) {
                             return std::string(info.param.name);
                         });

struct CheckpointCase {
    const char* name;
    Step::state_code end;
    bool vacate_pending, flush_pending, remove_pending;
    bool deferred;  // complete_pending set, with the end state kept
};

void PrintTo(const CheckpointCase& c, std::ostream* os) { *os << c.name; }

class CheckpointDeferralTest : public ::testing::TestWithParam<CheckpointCase> {};

// While a checkpoint runs for a waiting requester the completion only
// records what the checkpoint's end is to do, or nothing when the step is
// already being vacated, flushed or removed.
TEST_P(CheckpointDeferralTest, ACompletionDuringACheckpointWaitsForIt) {
    const CheckpointCase& c = GetParam();
    EndingStep es(c.name, Step::STATE_RUNNING, Status::STATE_COMPLETED);
    WmStep* step = es.ss->step;
    step->ckptCmdPort(9000);
    step->ckptInProgress(1);
    step->vacate_pending = c.vacate_pending;
    step->flush_pending = c.flush_pending;
    step->remove_pending = c.remove_pending;
    step->complete_state = Step::STATE_COMPLETED;
    CapturedDefault captured(D_ALWAYS);
    es.ss->Lock("test");
    wm().completeStep(es.ss, c.end);
    es.ss->UnLock("test");
    EXPECT_EQ(c.deferred, step->complete_pending);
    EXPECT_EQ(c.deferred ? c.end : Step::STATE_COMPLETED, step->complete_state)
        << Step::stateName(step->complete_state);
    // Nothing of the end happened yet.
    EXPECT_EQ(Step::STATE_RUNNING, es.stepState()) << Step::stateName(es.stepState());
    EXPECT_EQ(0, (long)step->completionDate());
    EXPECT_EQ(std::vector<std::string>{}, takeCalls());
    EXPECT_EQ(0, captured.log().count("doTellCM")) << captured.log().all();
    step->ckptInProgress(0);
    step->ckptCmdPort(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Pending, CheckpointDeferralTest,
    ::testing::Values(CheckpointCase{"Completed", Step::STATE_COMPLETED, false, false, false, true},
                      CheckpointCase{"Removed", Step::STATE_REMOVED, false, false, false, true},
                      CheckpointCase{"WhileVacating", Step::STATE_COMPLETED, true, false, false, false},
                      CheckpointCase{"WhileFlushing", Step::STATE_COMPLETED, false, true, false, false},
                      CheckpointCase{"WhileRemoving", Step::STATE_REMOVED, false, false, true, false}),
    [](const ::testing::TestParamInfo<CheckpointCase>& info) { return std::string(info.param.name); });

struct UntoldCase {
    const char* name;
    Step::state_code end;
    bool dont_tell;
    const char* told;  // the state the central manager hears of
};

void PrintTo(const UntoldCase& c, std::ostream* os) { *os << c.name; }

class UntoldEndTest : public ::testing::TestWithParam<UntoldCase> {};

// A step the central manager gave up on (its not-runnable order) ends
// without a report to it; the user is mailed either way.
TEST_P(UntoldEndTest, TheCentralManagerHearsOfTheEndUnlessItIsNotToBeTold) {
    const UntoldCase& c = GetParam();
    EndingStep es(c.name, Step::STATE_RUNNING, Status::STATE_COMPLETED);
    if (c.dont_tell) es.ss->flags |= DONT_TELL_NEGOTIATOR;
    int removed = wm().totalJobsRemoved, completed = wm().totalJobsCompleted;
    CapturedDefault captured(D_ALWAYS);
    es.ss->Lock("test");
    wm().completeStep(es.ss, c.end);
    es.ss->UnLock("test");
    EXPECT_EQ(c.end, es.stepState()) << Step::stateName(es.stepState());
    EXPECT_EQ(std::vector<std::string>{"notifyUser"}, takeCalls());
    int reports = c.dont_tell ? 0 : 1;
    EXPECT_EQ(reports, captured.log().count(es.toldLine(c.told))) << captured.log().all();
    EXPECT_EQ(0, captured.log().count("doTellCM: (") - reports) << captured.log().all();
    bool is_removed = c.end == Step::STATE_REMOVED;
    EXPECT_EQ(is_removed ? reports : 0, wm().totalJobsRemoved - removed);
    EXPECT_EQ(is_removed ? 0 : reports, wm().totalJobsCompleted - completed);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, UntoldEndTest,
    ::testing::Values(UntoldCase{"RemovedToldByDefault", Step::STATE_REMOVED, false, "REMOVED"},
                      UntoldCase{"RemovedNotToBeTold", Step::STATE_REMOVED, true, "REMOVED"},
                      UntoldCase{"CompletedNotToBeTold", Step::STATE_COMPLETED, true, "COMPLETED"}),
    [](const ::testing::TestParamInfo<UntoldCase>& info) { return std::string(info.param.name); });

struct QuietRemovalCase {
    const char* name;
    Step::state_code state;
    Status::state_code machines;
    int flags;  // ScheddStep flags set before
    Step::state_code after;
};

void PrintTo(const QuietRemovalCase& c, std::ostream* os) { *os << c.name; }

class QuietRemovalTest : public ::testing::TestWithParam<QuietRemovalCase> {};

// A removal that orders no machine off and tells nobody: a step that never
// ran ends Removed at once; one whose transactions are being purged (the
// purge removes it again afterwards) only becomes Remove Pending.
TEST_P(QuietRemovalTest, TheRemovalOrdersNoMachineAndTellsNobody) {
    const QuietRemovalCase& c = GetParam();
    EndingStep es(c.name, c.state, c.machines);
    es.ss->flags |= c.flags;
    CapturedDefault captured(D_ALWAYS | D_JOB);
    es.ss->Lock("test");
    wm().WmDaemon::removeStep(es.ss, nullptr);
    es.ss->UnLock("test");
    es.ss->flags &= ~c.flags;
    EXPECT_EQ(c.after, es.stepState()) << Step::stateName(es.stepState());
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(c.machines, es.machineState(i)) << i << ": " << Status::stateName(es.machineState(i));
    }
    EXPECT_EQ(std::vector<std::string>{}, takeCalls());
    EXPECT_EQ(0, captured.log().count("doTellCM")) << captured.log().all();
    EXPECT_EQ(0, captured.log().count("transactions")) << captured.log().all();
}

INSTANTIATE_TEST_SUITE_P(
    States, QuietRemovalTest,
    ::testing::Values(QuietRemovalCase{"NotRun", Step::STATE_NOTRUN, Status::STATE_IDLE, 0, Step::STATE_REMOVED},
                      QuietRemovalCase{"RunningWhileItsTransactionsArePurged", Step::STATE_RUNNING,
                                       Status::STATE_RUNNING, PURGING_TRANSACTIONS, Step::STATE_REMOVE_PENDING}),
    [](const ::testing::TestParamInfo<QuietRemovalCase>& info) { return std::string(info.param.name); });

}  // namespace
