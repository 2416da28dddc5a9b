// Preempt and resume through a running Quivr_schedd: the central manager's
// orders (95, 96) from hostB and the resource-manager API's (222, 221),
// with three fake start daemons receiving the orders down the hierarchy.
#include <ctime>
#include <string>
#include <vector>

#include "ScheddMachinesTest.h"
#include "job/StepVars.h"

namespace qvharness {
namespace {

// Preempt and resume orders go to a running daemon and are judged by the number answered, the
// commands the fake start daemons on hostC, hostD and hostE journal, and the steps read back from
// the store. A test usually sets the configuration, stores job 7, serves, sends its order and
// calls storedSteps last. The answer alone is not enough: 1 can come with an order that reaches no
// machine, and -3 with a job whose first step was already preempted. The parameterized tests vary
// one matter each: the step's state, the scheduler, the step's kind and the sender.
const char* const STEP = "hostA.7.0";
const char* const OWNER = ORDINARY_NAME;    // the ordinary sender's own jobs
const char* const OTHER_OWNER = "qvowner";  // a user no sender is

class ScheddPreemptTest : public ScheddMachinesTest {
protected:
    // Every machine of the step got `command` for it; a preempt carries
    // `flag` (a resume carries none).
    void expectOrderEverywhere(int command, const char* step, int flag) {
        // The machines see the same command code whether the central manager or the API gave the
        // order, so callers pass JobPreemptCmd or JobResumeCmd here, not the API's own codes.
        std::string text = "command=" + std::to_string(command) + " class=HierJobCmd step=" + step;
        for (const char* host : {"hostC", "hostD", "hostE"}) {
            EXPECT_TRUE(fakes.waitForLines(host, text, 1)) << host << "\n" << log.text();
            std::vector<std::string> lines = fakes.journal(host);
            ASSERT_FALSE(lines.empty()) << host;
            if (command == JobPreemptCmd) {
                // Only the newest journal line is looked at, so the preempt has to be the last
                // thing the host received when this runs. For a resume `flag` is ignored, whatever
                // the caller passes.
                EXPECT_NE(std::string::npos, lines.back().find(" preemptable=" + std::to_string(flag))) << lines.back();
            }
        }
    }
};

// The field order is the wire order: step, preempting step, flag. The API's preempts use this body
// too, with an empty preempting step where none matters.
Body cmPreempt(const char* step, const char* preempting, int flag) {
    return Body().str(step).str(preempting).i32(flag);
}

// One step goes through the whole cycle, with daemon restarts in between, so what the resume works
// on has been read back from the store and is not left over in memory.
TEST_F(ScheddPreemptTest, TheCentralManagerPreemptsAndResumesAStepOnThreeMachines) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Taken before the order is sent, so that the stored preemption time can be checked against a
    // lower bound without knowing the exact second.
    time_t before = time(nullptr);
    EXPECT_EQ(1, order("hostB", JobPreemptCmd, cmPreempt(STEP, "hostA.9.0", 1))) << log.text();
    ASSERT_NO_FATAL_FAILURE(expectOrderEverywhere(JobPreemptCmd, STEP, 1));
    ASSERT_NO_FATAL_FAILURE(restart());
    // The preemption survived the restart in the store.
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_PREEMPT_PENDING, steps[0]->state());
    EXPECT_STREQ("hostA.9.0", steps[0]->preemptingStepId().c_str());
    time_t preempted = steps[0]->preemptionTime();
    EXPECT_GE(preempted, before);
    EXPECT_EQ(1, steps[0]->adapterPreemptable());

    managers = false;
    ASSERT_NO_FATAL_FAILURE(start());
    // The log gathers the lines of all runs, so the count is waited for: serve and restart account
    // for the first two, and the third shows that this start is ready. Waiting for a single line
    // would be satisfied by an earlier run.
    ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= 3; }, 20000)) << log.text();
    EXPECT_EQ(1, order("hostB", JobResumeCmd, Body().str(STEP))) << log.text();
    ASSERT_NO_FATAL_FAILURE(expectOrderEverywhere(JobResumeCmd, STEP, 1));
    ASSERT_TRUE(log.waitForLine("Got RESUME command for step hostA.7.0.", 10000));
    steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RESUME_PENDING, steps[0]->state());
    // A resume clears who preempted the step but keeps when it was preempted and the adapter flag,
    // as the next two checks show.
    EXPECT_STREQ("", steps[0]->preemptingStepId().c_str());
    EXPECT_EQ(preempted, steps[0]->preemptionTime());
    EXPECT_EQ(1, steps[0]->adapterPreemptable());
}

// `ack` and `sent` are separate because they can disagree: the central manager is answered 1 even
// when the step's state rules the order out, while the API gets a negative number.
struct OrderCase {
    const char* name;
    int code;
    Step::state_code state;
    int ack;
    bool sent;                  // the order reached the machines
    Step::state_code stored;    // the step's state afterwards
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ScheddPreemptOrderTest : public ScheddPreemptTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ScheddPreemptOrderTest, TheAckAndTheOrderFollowTheStepsState) {
    const OrderCase& c = GetParam();
    // Built-in scheduler steps are refused an API preempt when tracking is off, as the scheduler
    // table below shows. The job here is stored without naming a scheduler, so the setting is
    // turned on to leave the step's state as the only variable.
    config.set("PROCESS_TRACKING", "true");
    // The machines' status has to fit the step's: idle and preempted are carried over, and the
    // other states, such as vacate pending and complete pending, count as running on the machines.
    Status::state_code machines = c.state == Step::STATE_IDLE ? Status::STATE_IDLE
                                  : c.state == Step::STATE_PREEMPTED ? Status::STATE_PREEMPTED
                                                                     : Status::STATE_RUNNING;
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(c.state, machines)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Three layouts: the central manager's resume holds the step alone, the API's resume adds a
    // user name (empty here), and both preempts share one body.
    Body body = c.code == JobResumeCmd          ? Body().str(STEP)
                : c.code == JobControlResumeCmd ? Body().str(STEP).str("")
                                                : cmPreempt(STEP, "hostA.9.0", 1);
    // The API's orders come from the daemon's own machine (a daemon).
    bool api = c.code == JobControlPreemptCmd || c.code == JobControlResumeCmd;
    EXPECT_EQ(c.ack, order(api ? "hostA" : "hostB", c.code, body)) << log.text();
    bool preempt = c.code == JobPreemptCmd || c.code == JobControlPreemptCmd;
    // Maps the API's codes to the ones passed down the hierarchy, which are the ones the journals
    // and commandsTo are searched for.
    int command = preempt ? JobPreemptCmd : JobResumeCmd;
    if (c.sent) {
        ASSERT_NO_FATAL_FAILURE(expectOrderEverywhere(command, STEP, 1));
    } else {
        const char* refusal = preempt ? "Unable to preempt." : "Unable to resume.";
        // An answer of 1 does not tell a refused central manager order from a served one, so this
        // line is what shows that the daemon turned it down.
        EXPECT_TRUE(log.waitForLine(refusal, 10000)) << log.text();
    }
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(c.stored, steps[0]->state());
    // The flag is stored whatever the state.
    if (preempt) {
        EXPECT_EQ(1, steps[0]->adapterPreemptable());
    }
    // Counts exactly, where the earlier wait only needs the command to arrive: a served order must
    // reach each host once, not twice, and a refused one not at all.
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_EQ(c.sent ? 1 : 0, commandsTo(host, command, STEP));
}

// Take CentralManagerPreemptsIdle: hostB is answered 1, "Unable to preempt." is logged, the step
// stays idle, the three hosts count 0 commands, and the adapter flag is still stored as 1. A
// running step that was never preempted can nevertheless be resumed and becomes resume pending.
INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddPreemptOrderTest,
    ::testing::Values(
        OrderCase{"CentralManagerPreemptsRunning", JobPreemptCmd, Step::STATE_RUNNING, 1, true,
                  Step::STATE_PREEMPT_PENDING},
        OrderCase{"CentralManagerPreemptsIdle", JobPreemptCmd, Step::STATE_IDLE, 1, false, Step::STATE_IDLE},
        OrderCase{"CentralManagerResumesPreempted", JobResumeCmd, Step::STATE_PREEMPTED, 1, true,
                  Step::STATE_RESUME_PENDING},
        OrderCase{"CentralManagerResumesNeverPreempted", JobResumeCmd, Step::STATE_RUNNING, 1, true,
                  Step::STATE_RESUME_PENDING},
        OrderCase{"CentralManagerResumesCompletePending", JobResumeCmd, Step::STATE_COMPLETE_PENDING, 1, false,
                  Step::STATE_COMPLETE_PENDING},
        OrderCase{"ApiPreemptsRunning", JobControlPreemptCmd, Step::STATE_RUNNING, 1, true,
                  Step::STATE_PREEMPT_PENDING},
        OrderCase{"ApiPreemptsVacatePending", JobControlPreemptCmd, Step::STATE_VACATE_PENDING, -3, false,
                  Step::STATE_VACATE_PENDING},
        OrderCase{"ApiResumesPreempted", JobControlResumeCmd, Step::STATE_PREEMPTED, 1, true,
                  Step::STATE_RESUME_PENDING},
        OrderCase{"ApiResumesIdle", JobControlResumeCmd, Step::STATE_IDLE, -4, false, Step::STATE_IDLE}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A job's steps in order: the first is preempted, the scale-across second
// refuses the order and the third is never looked at.
TEST_F(ScheddPreemptTest, AnApiPreemptOfAJobStopsAtItsScaleAcrossStep) {
    config.set("PROCESS_TRACKING", "true");
    StepSpec running = onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING);
    StepSpec scale_across = onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING,
                                            StepVars::STEPVARS_FLAG_SCALE_ACROSS);
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {running, scale_across, running}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // "hostA.7" has no step number and so names the whole job. The -3 comes from step 1, yet step
    // 0 stays preempted: a refusal does not undo the steps already handled.
    EXPECT_EQ(-3, order("hostA", JobControlPreemptCmd, cmPreempt("hostA.7", "hostA.9.0", 0))) << log.text();
    EXPECT_GE(log.find("Preemption is not supported for scale-across step hostA.7.1."), 0) << log.text();
    ASSERT_TRUE(fakes.waitForLines("hostE", "command=95 class=HierJobCmd step=hostA.7.0", 1)) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(3u, steps.size());
    EXPECT_EQ(Step::STATE_PREEMPT_PENDING, steps[0]->state());
    EXPECT_EQ(Step::STATE_RUNNING, steps[1]->state());
    EXPECT_EQ(Step::STATE_RUNNING, steps[2]->state());
    EXPECT_EQ(0, commandsTo("hostC", JobPreemptCmd, "hostA.7.1"));
    EXPECT_EQ(0, commandsTo("hostC", JobPreemptCmd, "hostA.7.2"));
    // The state alone would not show that step 2 was skipped before any change; an empty
    // preempting step does, since the order carried hostA.9.0.
    EXPECT_STREQ("", steps[2]->preemptingStepId().c_str());
}

// The settings are kept as configuration text, and `ack` also decides the expected state: 1 means
// preempt pending, anything else still running.
struct SchedulerCase {
    const char* name;
    const char* scheduler;
    const char* preemption;
    const char* tracking;
    int ack;
};

void PrintTo(const SchedulerCase& c, std::ostream* os) { *os << c.name; }

class ScheddPreemptSchedulerTest : public ScheddPreemptTest, public ::testing::WithParamInterface<SchedulerCase> {};

// The cluster's two settings bind the built-in scheduler's steps alone.
TEST_P(ScheddPreemptSchedulerTest, TheClustersSettingsBindOnlyTheBuiltInScheduler) {
    const SchedulerCase& c = GetParam();
    config.set("PREEMPTION_AVAILABLE", c.preemption);
    config.set("PROCESS_TRACKING", c.tracking);
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING)}, c.scheduler));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(c.ack, order("hostA", JobControlPreemptCmd, cmPreempt(STEP, "", 1))) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(c.ack == 1 ? Step::STATE_PREEMPT_PENDING : Step::STATE_RUNNING, steps[0]->state());
}

// The two middle rows switch off one setting each, so either one alone is enough for -3. With both
// off, a step of "sched1" is still preempted.
INSTANTIATE_TEST_SUITE_P(
    Schedulers, ScheddPreemptSchedulerTest,
    ::testing::Values(SchedulerCase{"OutsideSchedulerWithBothOff", "sched1", "false", "false", 1},
                      SchedulerCase{"BuiltInWithPreemptionOff", "_Quiverstak_scheduler_ID_", "false", "true", -3},
                      SchedulerCase{"BuiltInWithTrackingOff", "_Quiverstak_scheduler_ID_", "true", "false", -3},
                      SchedulerCase{"BuiltInWithBothOn", "_Quiverstak_scheduler_ID_", "true", "true", 1}),
    [](const ::testing::TestParamInfo<SchedulerCase>& info) { return std::string(info.param.name); });

// The API refuses the steps that cannot be preempted, each with its line.
struct RefusalCase {
    // The fields describe what makes the step unfit. Every row is answered -3, so `line` is what
    // tells one reason from another.
    const char* name;
    int step_var_flags;
    int preemptable;
    int container;
    const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ScheddPreemptRefusalTest : public ScheddPreemptTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScheddPreemptRefusalTest, TheStepIsRefusedAndLeftRunning) {
    const RefusalCase& c = GetParam();
    StepSpec spec = onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING, c.step_var_flags);
    spec.preemptable = c.preemptable;
    spec.container = c.container;
    // "sched1" keeps the cluster's preemption and tracking settings out of play, so the -3 can
    // only come from the step itself.
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}, "sched1"));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(-3, order("hostA", JobControlPreemptCmd, cmPreempt(STEP, "", 1))) << log.text();
    EXPECT_GE(log.find(c.line), 0) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state());
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_EQ(0, commandsTo(host, JobPreemptCmd, STEP));
}

// The first four rows give the step a single reason to be refused, leaving `preemptable` at 1 and
// `container` at 0 unless that is the reason. The last row has three reasons at once and expects
// only the scale-across line.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ScheddPreemptRefusalTest,
    ::testing::Values(
        RefusalCase{"StageIn", StepVars::STEPVARS_FLAG_STAGE_IN_STEP, 1, 0,
                    "Preemption is not supported for data stage step hostA.7.0."},
        RefusalCase{"StageOut", StepVars::STEPVARS_FLAG_STAGE_OUT_STEP, 1, 0,
                    "Preemption is not supported for data stage step hostA.7.0."},
        RefusalCase{"MarkedNonPreemptable", 0, 0, 0,
                    "Step hostA.7.0 has been marked non preemptable, the step will not be preempted."},
        RefusalCase{"Container", 0, 1, 1, "Preemption is not supported for container step hostA.7.0."},
        // Scale-across is tested before the rest.
        RefusalCase{"ScaleAcrossAndNonPreemptable", StepVars::STEPVARS_FLAG_SCALE_ACROSS, 0, 1,
                    "Preemption is not supported for scale-across step hostA.7.0."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// No job is stored, so the step and the whole job named here are both unknown, and each order is
// answered -2.
TEST_F(ScheddPreemptTest, AnUnknownStepIsReportedRemovedAndAnswered) {
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(-2, order("hostA", JobControlPreemptCmd, cmPreempt("hostA.7.5", "", 1))) << log.text();
    EXPECT_EQ(-2, order("hostA", JobControlResumeCmd, Body().str("hostA.7.5").str(""))) << log.text();
    EXPECT_EQ(-2, order("hostA", JobControlResumeCmd, Body().str("hostA.8").str(""))) << log.text();
    // The reports arrive apart from the answers, hence the wait. Two are required for the three
    // orders; the resume of the whole job hostA.8 is checked by its own log line.
    EXPECT_TRUE(waitUntil([&] { return reports(JobRemovedCmd).size() >= 2; }, 10000)) << log.text();
    EXPECT_GE(log.find("RESUME_STEP: No ScheddJob found for job hostA.8."), 0);
}

// Who may give the API's orders: the owner, an administrator or a daemon.
struct SenderCase {
    // `owner` is whose job is stored, `who` is the identity the order is sent under, and `user` is
    // merely a name written into a resume; preempt rows leave it empty because their body has no
    // place for it.
    const char* name;
    int code;
    const char* owner;
    Who who;
    const char* user;  // the name a resume carries
    int ack;
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class ScheddPreemptSenderTest : public ScheddPreemptTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(ScheddPreemptSenderTest, OnlyTheOwnerAnAdministratorOrADaemonIsServed) {
    const SenderCase& c = GetParam();
    // A preempted step suits both commands: a served resume makes it resume pending and a served
    // preempt makes it preempt pending, so either differs from the untouched state of a refusal.
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {onThreeMachines(Step::STATE_PREEMPTED, Status::STATE_PREEMPTED)}, "sched1",
                                     c.owner));
    ASSERT_NO_FATAL_FAILURE(serve());
    Body body = c.code == JobControlResumeCmd ? Body().str(STEP).str(c.user) : cmPreempt(STEP, "", 1);
    // Sent from hostC, not the daemon's own machine, so the outcome depends on the sender's
    // identity.
    EXPECT_EQ(c.ack, order("hostC", c.code, body, 10000, c.who)) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    Step::state_code served = c.code == JobControlResumeCmd ? Step::STATE_RESUME_PENDING : Step::STATE_PREEMPT_PENDING;
    EXPECT_EQ(c.ack == 1 ? served : Step::STATE_PREEMPTED, steps[0]->state());
    // A refused sender touches nothing, the preemption flag included.
    if (c.ack == -3) {
        // The refused preempt carried the flag 1, so a stored 0 shows that the sender was checked
        // before anything was written.
        EXPECT_EQ(0, steps[0]->adapterPreemptable());
    }
}

// The name in a resume counts only when a daemon sends it: naming the owner gets a daemon 1, but
// another ordinary user -3. With an empty name the sender is judged as itself, so the owner is
// served and another user is not.
INSTANTIATE_TEST_SUITE_P(
    Senders, ScheddPreemptSenderTest,
    ::testing::Values(
        SenderCase{"PreemptByTheOwner", JobControlPreemptCmd, OWNER, ORDINARY_USER, "", 1},
        SenderCase{"PreemptByAnAdministrator", JobControlPreemptCmd, OTHER_OWNER, ADMINISTRATOR, "", 1},
        SenderCase{"PreemptByAnotherUser", JobControlPreemptCmd, OTHER_OWNER, ORDINARY_USER, "", -3},
        SenderCase{"ResumeByTheOwnerWithAnEmptyName", JobControlResumeCmd, OWNER, ORDINARY_USER, "", 1},
        SenderCase{"ResumeByAnAdministrator", JobControlResumeCmd, OTHER_OWNER, ADMINISTRATOR, "", 1},
        SenderCase{"ResumeByAnotherUserWithAnEmptyName", JobControlResumeCmd, OTHER_OWNER, ORDINARY_USER, "", -3},
        SenderCase{"ResumeByAnotherUserNamingTheOwner", JobControlResumeCmd, OTHER_OWNER, ORDINARY_USER,
                   OTHER_OWNER, -3},
        SenderCase{"ResumeByADaemonForTheOwner", JobControlResumeCmd, OTHER_OWNER, DAEMON_USER, OTHER_OWNER, 1}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
