// Migrations that fail or are overtaken, on the program's daemon object
// (the environment of ScheddStateMachine_test.cpp): the aborts, the end
// once nothing is in flight and its pending flags, the migrate end update
// by origin and state, the machines that end while the step migrates, and
// the orders that could not be delivered. The step runs on m0 (its ZOR
// process host) and m1, and moves m1 to the new machine n.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheddFiledStep.h"
#include "ScheddMigrateUpdateData.h"
#include "job/Node.h"
#include "support/CapturePrinter.h"

namespace {

using S = Status;
using T = Step;

// Puts a step straight into the middle of a migration by setting its fields, without any order
// having gone out. The constructor files the step on m0 and m1, puts m1 and the newcomer into one
// migration node, and gives the two machines and the product the states the test asks for. A test
// then calls one handler and reads the result through the accessors, so a row may start from a
// combination of states that a real run would need many messages to reach.
struct MigratingStep : FiledStep {
    // The state argument is the step's and the two after it are those of m1 and the newcomer in
    // the migration set. m0 is not in that set; it stays an ordinary running machine of the step.
    MigratingStep(const std::string& name, Step::state_code state, Status::state_code from, Status::state_code to,
                  int stsn = Step::STSN_NOT_RUNNING, bool interactive = false)
        : FiledStep(name, state, 2, interactive, Status::STATE_RUNNING), step(ss->step), newcomer(name + "-n") {
        // One node holds both machines, the one left and the one joined, because an abort has to
        // reach either side.
        Node* node = Node::allocate();
        for (const std::string& m : {hosts[1], newcomer}) {
            MachineUsageSet::cursor_t c = nullptr;
            node->machineUsages().insert_last(*machineNamed(m), c);
        }
        ContextList<Node>::cursor_t nc = nullptr;
        step->migrationNodes().insert_last(node, nc);
        // The migration machine set is built from the nodes here, so this has to follow the
        // insertion above and come before the two lookups by migration() below, which search that
        // set.
        step->refreshMigrationMachineList();
        // The ZOR process host decides where orders to the master go. Tests that need a host
        // without a machine overwrite it after construction.
        step->zorHostname(string(hosts[0].c_str()));
        step->_migrate_from_hosts.insert(string(hosts[1].c_str()));
        step->_migrate_to_hosts.insert(string(newcomer.c_str()));
        // This mark is what ended() reads. A handler that leaves the migration alone leaves it at
        // 1, which is how the tables tell an ignored update from one that ended the migration.
        step->migrationInProgress(1);
        step->_migrate_cmd_port = -1;
        step->_stsn_state = stsn;
        step->_migrate_return_code = 0;
        from_status = migration(hosts[1]);
        to_status = migration(newcomer);
        // Without the extra reference to() could read a freed Status after a handler has ended the
        // migration. The destructor gives it back.
        to_status->get_ref("test");  // the end empties the migration set
        from_status->state(from);
        to_status->state(to);
        // Calls recorded while the step was being set up are thrown away, so that a test's own
        // takeCalls() sees just what the tested handler did.
        takeCalls();
        // Taken last, once the step is filed and in its state, so that runningDelta() leaves out
        // whatever the setup did to the count.
        running_before = wm().jobsRunning;
    }
    // The orders queued to the machines are dropped before they can be
    // given up: nobody listens there.
    ~MigratingStep() {
        for (const std::string& m : {hosts[0], hosts[1], newcomer}) machineNamed(m)->cancelTransactions();
        // Pairs with the get_ref in the constructor; it comes last because to_status may be held
        // by nothing else by now.
        to_status->rel_ref("test");
    }
    // Searches the migration set, not the step's machine set, so it suits m1 and the newcomer and
    // not m0. The end of a migration empties that set; after construction use from() and to(),
    // which go through the pointers kept then.
    Status* migration(const std::string& m) {
        MachineStatusSet::cursor_t at = nullptr;
        return step->migrationMachineStatus().attribute(*machineNamed(m), at);
    }
    // m1's Status is the machine set's too.
    Status::state_code from() { return from_status->state(); }
    Status::state_code to() { return to_status->state(); }
    bool ended() { return step->migrationInProgress() == 0; }
    std::string migrateMessages() { return step->_migrate_messages.c_str(); }
    // Change of the scheduler's count of running steps since construction: 1 when the step went
    // back to Running, 0 while it still migrates or when it is left to a completion, removal or
    // vacate.
    int runningDelta() { return wm().jobsRunning - running_before; }
    // Calls the handler with the step's lock held, as the direct calls in the other tests do, and
    // passes on its result: 1 while something migrates that no abort has been sent to, 0 when just
    // aborts are outstanding or nothing is left.
    int handleTerminate() {
        ss->Lock("test");
        int rc = step->handleMigrateTerminate(ss);
        ss->UnLock("test");
        return rc;
    }

    WmStep* step;
    std::string newcomer;
    // Borrowed, without a reference of its own: m1 belongs to the step's machines as well, which
    // keeps this Status alive when the migration set is emptied.
    Status* from_status;
    Status* to_status;
    int running_before = 0;
};

// Counts the abort orders by their log lines, since nobody listens at the test's machines. The
// capture has to be created after the MigratingStep and before the tested call.
int startdAborts(CapturedDefault& log) { return log.log().count("Sending MigrateAbort to Quivr_startd on "); }
int masterAborts(CapturedDefault& log) { return log.log().count("Sending MigrateAbort to Quivr_master on "); }

// ---- abortMigration -------------------------------------------------------

TEST(ScheddMigrationAbortTest, AbortsWhereTheMigrationIsActiveAndCountsTheAbortsUnderWay) {
    // Each row gives the states before the abort and those after it. The number returned and the
    // orders sent are separate columns because they can differ.
    struct Case {
        const char* name;
        bool machines;  // the migration set kept
        S::state_code from, to;
        int stsn;
        // A name other than m0 stands for a process host with no machine object: the master cannot
        // be reached, so the product's state goes straight to not running and is not counted.
        const char* zor;  // null: m0
        // The result of abortMigration(): the answers still to wait for, including those to aborts
        // sent earlier. Two ready machines and a running product give 3. In
        // AbortsUnderWayCountAgain one machine and the master are already terminating, which gives
        // 2 although no order is sent.
        int count;
        S::state_code from_after, to_after;
        int stsn_after;
        // Orders sent by this one call. A paused or idle machine gets none, and one that is
        // already terminating is not sent a second.
        int startd, master;
    } cases[] = {
        {"NothingToAbort", false, S::STATE_IDLE, S::STATE_IDLE, T::STSN_NOT_RUNNING, nullptr, 0, S::STATE_IDLE,
         S::STATE_IDLE, T::STSN_NOT_RUNNING, 0, 0},
        {"TwoReadyAndTheProduct", true, S::STATE_MIGRATE_RUNNING, S::STATE_MIGRATE_RUNNING, T::STSN_RUNNING, nullptr,
         3, S::STATE_MIGRATE_TERMINATING, S::STATE_MIGRATE_TERMINATING, T::STSN_TERMINATING, 2, 1},
        {"PendingIsAbortedPausedIsNot", true, S::STATE_MIGRATE_PENDING, S::STATE_MIGRATE_PAUSED,
         T::STSN_NOT_RUNNING, nullptr, 1, S::STATE_MIGRATE_TERMINATING, S::STATE_MIGRATE_PAUSED, T::STSN_NOT_RUNNING,
         1, 0},
        {"AbortsUnderWayCountAgain", true, S::STATE_MIGRATE_TERMINATING, S::STATE_IDLE, T::STSN_TERMINATING, nullptr,
         2, S::STATE_MIGRATE_TERMINATING, S::STATE_IDLE, T::STSN_TERMINATING, 0, 0},
        {"NoMachineOfTheZorHostNothingToWaitFor", true, S::STATE_IDLE, S::STATE_IDLE, T::STSN_RUNNING,
         "migabort-nowhere", 0, S::STATE_IDLE, S::STATE_IDLE, T::STSN_NOT_RUNNING, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MigratingStep ms(lowered(k.name), T::STATE_MIGRATE_RUNNING, k.from, k.to, k.stsn);
        if (k.zor != nullptr) ms.step->zorHostname(string(k.zor));
        if (!k.machines) {
            // Clearing the nodes alone would leave the machine set as it was; the refresh carries
            // the change over, so that the abort finds no machine.
            ms.step->migrationNodes().clearList();
            ms.step->refreshMigrationMachineList();
        }
        CapturedDefault log(D_ALWAYS);
        ms.ss->Lock("test");
        EXPECT_EQ(k.count, ms.step->abortMigration());
        ms.ss->UnLock("test");
        // With the set emptied there is no migration state that the abort could have moved, so the
        // two machine columns count for nothing in that row.
        if (k.machines) {
            EXPECT_EQ(k.from_after, ms.from());
            EXPECT_EQ(k.to_after, ms.to());
        }
        EXPECT_EQ(k.stsn_after, ms.step->_stsn_state);
        EXPECT_EQ(k.startd, startdAborts(log)) << log.log().all();
        EXPECT_EQ(k.master, masterAborts(log)) << log.log().all();
    }
}

// ---- handleMigrateTerminate ----------------------------------------------

TEST(ScheddMigrationTerminateTest, WaitsWhileAnythingMigratesAndEndsOnlyOnceNothingDoes) {
    // The rows set one thing active at a time. A pending or ready machine or a running product
    // gives 1, an abort under way gives 0 but still holds the end back, and just the row with
    // nothing active ends.
    struct Case {
        const char* name;
        S::state_code from, to;
        int stsn;
        int rc;
        bool ended;
    } cases[] = {
        {"AMachinePending", S::STATE_MIGRATE_PENDING, S::STATE_IDLE, T::STSN_NOT_RUNNING, 1, false},
        {"AMachineReady", S::STATE_IDLE, S::STATE_MIGRATE_RUNNING, T::STSN_NOT_RUNNING, 1, false},
        {"TheProductRuns", S::STATE_IDLE, S::STATE_IDLE, T::STSN_RUNNING, 1, false},
        {"AnAbortUnderWay", S::STATE_MIGRATE_TERMINATING, S::STATE_IDLE, T::STSN_NOT_RUNNING, 0, false},
        {"TheMastersAbortUnderWay", S::STATE_IDLE, S::STATE_IDLE, T::STSN_TERMINATING, 0, false},
        {"NothingActive", S::STATE_IDLE, S::STATE_IDLE, T::STSN_NOT_RUNNING, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MigratingStep ms(lowered(k.name), T::STATE_MIGRATE_TERMINATING, k.from, k.to, k.stsn);
        EXPECT_EQ(k.rc, ms.handleTerminate());
        EXPECT_EQ(k.ended, ms.ended());
        // No pending flag is set in these rows, so the end puts the step back to Running, counts
        // it again and calls none of the recorded step handlers.
        EXPECT_EQ(k.ended ? T::STATE_RUNNING : T::STATE_MIGRATE_TERMINATING, ms.step->state());
        EXPECT_EQ(k.ended ? 1 : 0, ms.runningDelta()) << "jobsRunning";
        EXPECT_EQ(std::vector<std::string>{}, takeCalls());
    }
}

// The flags are tried in the order complete, remove, vacate, and the first one set decides alone.
// With all three set, handleCompletion is called and neither removeStep nor vacateStep follows.
TEST(ScheddMigrationTerminateTest, EndsTheStepByTheFirstPendingFlag) {
    struct Case {
        bool complete, remove, vacate;
        std::vector<std::string> calls;
        // With a flag set the step keeps its terminating state here, since the handler that was
        // called has to take it on. The row without a flag goes back to Running.
        T::state_code after;
    } cases[] = {
        {true, true, true, {"handleCompletion"}, T::STATE_MIGRATE_TERMINATING},
        {true, false, true, {"handleCompletion"}, T::STATE_MIGRATE_TERMINATING},
        {false, true, true, {"removeStep"}, T::STATE_MIGRATE_TERMINATING},
        {false, false, true, {"vacateStep"}, T::STATE_MIGRATE_TERMINATING},
        {false, false, false, {}, T::STATE_RUNNING},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        // The rows have no names, so the counter makes the step and host names distinct:
        // migflags0, migflags1 and so on. It is raised here, after the trace above has used the
        // same number.
        MigratingStep ms("migflags" + std::to_string(n++), T::STATE_MIGRATE_TERMINATING, S::STATE_IDLE,
                         S::STATE_IDLE);
        ms.step->complete_pending = k.complete;
        ms.step->remove_pending = k.remove;
        ms.step->vacate_pending = k.vacate;
        EXPECT_EQ(0, ms.handleTerminate());
        EXPECT_EQ(k.calls, takeCalls());
        EXPECT_EQ(k.after, ms.step->state());
        // The migration is over in each row, whichever handler was called: the flags choose how
        // the step goes on, not whether the migration ends.
        EXPECT_TRUE(ms.ended());
        // A later report that ends the step again reports nothing more.
        ms.step->_migrate_cmd_port = 9700;
        // The capture starts after the first end, so the count covers the second call alone. The
        // port set above gives a repeated report somewhere to go; the missing failure line shows
        // that none was tried.
        CapturedDefault log(D_ALWAYS);
        EXPECT_EQ(0, ms.handleTerminate());
        EXPECT_EQ(0, log.log().count("Unable to send migrate failure transaction")) << log.log().all();
    }
}

// ---- processMigrateEnd ---------------------------------------------------

struct EndCase {
    // Used three times: as the suffix of the generated test's name, in failure output and, in
    // lower case, as the step's name. It must therefore be unique in the table and hold just
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    MigrateUpdateData::update_origin origin;
    T::state_code state;
    // The code the update carries, which is not yet the verdict: MIGRATE_OK from a start daemon is
    // a failure while the step is pending and none while it is running.
    int rc;
    S::state_code from, to;  // m1 sends a start daemon's end
    int stsn;
    // after
    S::state_code from_after, to_after;
    // The product's state. An end from the master sets it to not running, while an end from
    // another sender leaves it as it was.
    int stsn_after;
    T::state_code state_after;
    bool message_kept;  // the update's message in the migrate messages
    // Abort orders to start daemons and to the master added up. The sender of the end is not among
    // those aborted: when m1 fails and the newcomer is ready, this is 1.
    int aborts;
    // False also in the rows whose step is plainly running. The fixture marks a migration as in
    // progress whatever the step's state, so false there means that the update did not touch the
    // mark.
    bool ended;
    std::vector<std::string> calls;
    bool vacate_pending;
    // Any value other than null makes m0 the sender; the text itself is not read. It stands last
    // with a default so that the other rows can leave it out.
    const char* sender = nullptr;  // null: m1
};

// GoogleTest finds this overload by the argument's type and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ScheddMigrateEndTableTest : public ::testing::TestWithParam<EndCase> {};

// Hands one end update to processData() and checks everything it may change: both machines, the
// product, the step, the messages, the orders sent and the handlers called.
TEST_P(ScheddMigrateEndTableTest, TheEndMovesTheMachinesAndTheStepByOriginAndState) {
    const EndCase& c = GetParam();
    MigratingStep ms(lowered(c.name), c.state, c.from, c.to, c.stsn);
    ScheddMigrateUpdateData update;
    update.step_id = ms.step->id();
    update.event(MigrateUpdateData::MIGRATE_END);
    update.sendingProcess(c.origin);
    update.return_code = c.rc;
    update.message = "the product failed\n";
    // m0 is a machine of the step but not of the migration set, which makes it the sender for the
    // row that has to be ignored.
    update.sending_machine = machineNamed(c.sender != nullptr ? ms.hosts[0] : ms.hosts[1]);
    update.schedd_step = ms.ss;
    CapturedDefault log(D_ALWAYS);
    ms.ss->Lock("test");
    // The result is 0 in each row, also where the update is ignored, so the outcome has to be read
    // from the states below.
    EXPECT_EQ(0, update.processData(ms.step));
    ms.ss->UnLock("test");
    EXPECT_EQ(c.from_after, ms.from()) << S::stateName(ms.from());
    EXPECT_EQ(c.to_after, ms.to()) << S::stateName(ms.to());
    EXPECT_EQ(c.stsn_after, ms.step->_stsn_state);
    EXPECT_EQ(c.state_after, ms.step->state()) << T::stateName(ms.step->state());
    EXPECT_EQ(c.message_kept, ms.migrateMessages().find("the product failed") != std::string::npos);
    // A kept message means that the update was taken as a failure. The step's own code must then
    // be non-zero even where the update carried MIGRATE_OK, as in JobQueueDaemonOkIsAFailure.
    if (c.message_kept) {
        EXPECT_NE(0, ms.step->_migrate_return_code) << "a failure is reported as one";
    }
    EXPECT_EQ(c.aborts, startdAborts(log) + masterAborts(log)) << log.log().all();
    EXPECT_EQ(c.ended, ms.ended());
    EXPECT_EQ(c.calls, takeCalls());
    EXPECT_EQ(c.vacate_pending, ms.step->vacate_pending);
    // An end from outside the set changes nothing, so this log line is the one trace that it came.
    if (c.sender != nullptr) {
        EXPECT_EQ(1, log.log().count("but machine is not the migration machine list")) << log.log().all();
    }
}

const auto FROM_STARTD = MigrateUpdateData::UPDATE_FROM_STARTD;
const auto FROM_MASTER = MigrateUpdateData::UPDATE_FROM_MASTER;
const auto FROM_CM = MigrateUpdateData::UPDATE_FROM_CM;
const auto FROM_SCHEDD = MigrateUpdateData::UPDATE_FROM_SCHEDD;
const int OK = MigrateUpdateData::MIGRATE_OK;
const int FAILED = MigrateUpdateData::MIGRATE_FAILED;
const int VACATE = MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB;
// N0 and N1 are the two product states the rows start from, not counts; they keep the rows short.
const int N0 = T::STSN_NOT_RUNNING;
const int N1 = T::STSN_RUNNING;

// An end first frees the sender's own place, then aborts what is still active, and ends the
// migration if nothing is. In StartdFailedAbortsTheOther m1 goes to idle, the newcomer gets the
// one abort and the step waits in terminating. In StartdFailedWithNothingElseEnds the newcomer is
// idle already, so the same update takes the step back to Running at once.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheddMigrateEndTableTest,
    ::testing::Values(
        EndCase{"StartdOkWhileRunningIsNoFailure", FROM_STARTD, T::STATE_MIGRATE_RUNNING, OK,
                S::STATE_MIGRATE_RUNNING, S::STATE_MIGRATE_RUNNING, N0, S::STATE_IDLE, S::STATE_MIGRATE_RUNNING, N0,
                T::STATE_MIGRATE_RUNNING, false, 0, false, {}, false},
        EndCase{"StartdOkWhilePendingIsAFailure", FROM_STARTD, T::STATE_MIGRATE_PENDING, OK,
                S::STATE_MIGRATE_PENDING, S::STATE_MIGRATE_PENDING, N0, S::STATE_IDLE,
                S::STATE_MIGRATE_TERMINATING, N0, T::STATE_MIGRATE_TERMINATING, true, 1, false, {}, false},
        EndCase{"StartdFailedAbortsTheOther", FROM_STARTD, T::STATE_MIGRATE_RUNNING, FAILED,
                S::STATE_MIGRATE_RUNNING, S::STATE_MIGRATE_RUNNING, N0, S::STATE_IDLE,
                S::STATE_MIGRATE_TERMINATING, N0, T::STATE_MIGRATE_TERMINATING, true, 1, false, {}, false},
        EndCase{"StartdFailedWithNothingElseEnds", FROM_STARTD, T::STATE_MIGRATE_PENDING, FAILED,
                S::STATE_MIGRATE_PENDING, S::STATE_IDLE, N0, S::STATE_IDLE, S::STATE_IDLE, N0, T::STATE_RUNNING,
                true, 0, true, {}, false},
        EndCase{"StartdAnswersTheLastAbort", FROM_STARTD, T::STATE_MIGRATE_TERMINATING, FAILED,
                S::STATE_MIGRATE_TERMINATING, S::STATE_IDLE, N0, S::STATE_IDLE, S::STATE_IDLE, N0,
                T::STATE_RUNNING, true, 0, true, {}, false},
        EndCase{"StartdOutsideTheSetIsIgnored", FROM_STARTD, T::STATE_MIGRATE_RUNNING, FAILED,
                S::STATE_MIGRATE_RUNNING, S::STATE_MIGRATE_RUNNING, N0, S::STATE_MIGRATE_RUNNING,
                S::STATE_MIGRATE_RUNNING, N0, T::STATE_MIGRATE_RUNNING, false, 0, false, {}, false, "m0"},
        EndCase{"StartdVacateForARunningStepChangesNothing", FROM_STARTD, T::STATE_RUNNING, VACATE, S::STATE_IDLE,
                S::STATE_IDLE, N0, S::STATE_IDLE, S::STATE_IDLE, N0, T::STATE_RUNNING, false, 0, false, {}, false},
        EndCase{"MasterVacateForARunningStepVacates", FROM_MASTER, T::STATE_RUNNING, VACATE, S::STATE_IDLE,
                S::STATE_IDLE, N0, S::STATE_IDLE, S::STATE_IDLE, N0, T::STATE_RUNNING, false, 0, false,
                {"vacateStep"}, true},
        EndCase{"MasterFailedAbortsTheMachines", FROM_MASTER, T::STATE_MIGRATE_RUNNING, FAILED,
                S::STATE_MIGRATE_RUNNING, S::STATE_MIGRATE_RUNNING, N1, S::STATE_MIGRATE_TERMINATING,
                S::STATE_MIGRATE_TERMINATING, N0, T::STATE_MIGRATE_TERMINATING, true, 2, false, {}, false},
        EndCase{"MasterVacateWithNothingActiveVacates", FROM_MASTER, T::STATE_MIGRATE_RUNNING, VACATE,
                S::STATE_IDLE, S::STATE_IDLE, N1, S::STATE_IDLE, S::STATE_IDLE, N0, T::STATE_MIGRATE_RUNNING, true,
                0, true, {"vacateStep"}, true},
        EndCase{"CentralManagerFailedAbortsBoth", FROM_CM, T::STATE_MIGRATE_PENDING, FAILED,
                S::STATE_MIGRATE_PENDING, S::STATE_MIGRATE_PENDING, N0, S::STATE_MIGRATE_TERMINATING,
                S::STATE_MIGRATE_TERMINATING, N0, T::STATE_MIGRATE_TERMINATING, true, 2, false, {}, false},
        EndCase{"JobQueueDaemonOkIsAFailure", FROM_SCHEDD, T::STATE_MIGRATE_PENDING, OK, S::STATE_IDLE,
                S::STATE_IDLE, N0, S::STATE_IDLE, S::STATE_IDLE, N0, T::STATE_RUNNING, true, 0, true, {}, false},
        EndCase{"APausedStepIgnoresTheEnd", FROM_MASTER, T::STATE_MIGRATE_PAUSED, VACATE, S::STATE_MIGRATE_PAUSED,
                S::STATE_MIGRATE_PAUSED, N0, S::STATE_MIGRATE_PAUSED, S::STATE_MIGRATE_PAUSED, N0,
                T::STATE_MIGRATE_PAUSED, false, 0, false, {}, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- machines that end while the step migrates ---------------------------

struct EarlyCase {
    const char* name;
    T::state_code state;
    // Decides how a lost machine ends the step: when a machine is down or has vacated, a batch
    // step is vacated and an interactive one is removed.
    bool interactive;
    int reporter;  // 0: m0, 1: m1 (the from host)
    // The state the machine reports. What is stored may differ: a canceled step is kept as
    // removed, a vacated batch step as idle, and a completion on the machine being left as paused.
    S::state_code reported;
    S::state_code to;  // the new machine's migration state
    // after
    S::state_code machine_after;
    T::state_code state_after;
    // Handlers called during the one report. TerminatingDownBatchVacates lists vacateStep twice:
    // once for the machine that is down, and once more when the migration ends and finds the
    // vacate flag set.
    std::vector<std::string> calls;
    const char* flag;  // the pending flag set, or null
    // The text is added when the report itself breaks off a pending or running migration. A paused
    // or terminating one does not get it.
    bool early_text;   // 2512-767 in the migrate messages
    bool ended;
    // Orders to start daemons. The reporting machine gets none: a report from m0 leaves both m1
    // and the newcomer to abort, which gives 2, while one from m1 leaves just the newcomer, which
    // gives 1.
    int aborts;
    bool resumed;  // the resume order went to the master
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class ScheddMigrateEarlyEndTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(ScheddMigrateEarlyEndTest, AMachineThatEndsMarksTheStepsEndAndEndsTheMigration) {
    const EarlyCase& c = GetParam();
    // m1, the from host, is at 22 while the step is pending or running and
    // paused (23) once it is paused; m0 runs on.
    S::state_code from = c.state == T::STATE_MIGRATE_PAUSED      ? S::STATE_MIGRATE_PAUSED
                         : c.state == T::STATE_MIGRATE_TERMINATING ? S::STATE_IDLE
                                                                   : S::STATE_MIGRATE_RUNNING;
    // The product is not running in any of these rows, so no abort goes to the master and the
    // count further down needs to cover the start daemons alone.
    MigratingStep ms(lowered(c.name), c.state, from, c.to, T::STSN_NOT_RUNNING, c.interactive);
    // In a paused step the machines that stay are paused too. m0 is not in the migration set, so
    // its state is set through the step's own machine set.
    if (c.state == T::STATE_MIGRATE_PAUSED) ms.ss->statusOf(ms.ss->machineAt(0))->state(S::STATE_MIGRATE_PAUSED);
    CapturedDefault log(D_ALWAYS);
    ms.report(c.reporter, c.reported);
    EXPECT_EQ(c.machine_after, ms.machineState(c.reporter)) << S::stateName(ms.machineState(c.reporter));
    EXPECT_EQ(c.state_after, ms.stepState()) << T::stateName(ms.stepState());
    EXPECT_EQ(c.calls, takeCalls());
    // Joining the names of all the flags that are set lets one comparison prove that the expected
    // flag is set and that no other is: two flags would give a text such as completeremove.
    std::string flags = std::string(ms.step->complete_pending ? "complete" : "") +
                        (ms.step->remove_pending ? "remove" : "") + (ms.step->vacate_pending ? "vacate" : "");
    EXPECT_EQ(c.flag != nullptr ? c.flag : "", flags);
    EXPECT_EQ(c.early_text, ms.migrateMessages().find("2512-767 Job step " + std::string(ms.step->id().c_str()) +
                                                      " terminated before the migration request could be "
                                                      "processed.") != std::string::npos)
        << ms.migrateMessages();
    EXPECT_EQ(c.ended, ms.ended());
    // Where the migration is still waiting for aborts the final code is not checked; it matters
    // once the end has been reached.
    if (c.ended && c.early_text) {
        EXPECT_EQ(1, ms.step->_migrate_return_code);
    }
    EXPECT_EQ(c.aborts, startdAborts(log)) << log.log().all();
    EXPECT_EQ(c.resumed ? 1 : 0, log.log().count("Sending MigrateOrder(resume) to Quivr_master on ")) << log.log().all();
    // A cancel is stored as a removal, so the extra text in the step's messages is what still
    // tells the two apart.
    EXPECT_EQ(c.reported == S::STATE_CANCELED, ms.messages().find("Quiverstack") != std::string::npos);
}

const T::state_code PENDING = T::STATE_MIGRATE_PENDING;
// Short for the migrating state, not for a step that simply runs; the rows write T::STATE_RUNNING
// in full for that.
const T::state_code RUNNING = T::STATE_MIGRATE_RUNNING;
const T::state_code PAUSED = T::STATE_MIGRATE_PAUSED;
const T::state_code TERMINATING = T::STATE_MIGRATE_TERMINATING;
// READY and IDLE are machine states, while the four names above are step states. A ready machine
// is one in MIGRATE_RUNNING.
const S::state_code READY = S::STATE_MIGRATE_RUNNING;
const S::state_code IDLE = S::STATE_IDLE;

// The step's state picks the course. In RemovedBatch m1 reports removed while the newcomer is
// ready: the remove flag is set, one abort goes out, and removeStep has to wait for the answer. In
// RemovedWithNothingActiveRemoves the newcomer is idle, so the same report sets the flag, ends the
// migration and calls removeStep straight away. RunningFromHostCompletedIsTheMove is the
// exception: a completion on the machine being left is the move itself and sets no flag.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheddMigrateEarlyEndTest,
    ::testing::Values(
        // Pending or running: the pending flag, then the abort or the end.
        EarlyCase{"PendingCompletedAbortsTheMachines", PENDING, false, 0, S::STATE_COMPLETED, READY,
                  S::STATE_COMPLETED, TERMINATING, {}, "complete", true, false, 2, false},
        EarlyCase{"RunningCompletedOffTheFromHostsAborts", RUNNING, false, 0, S::STATE_COMPLETED, READY,
                  S::STATE_COMPLETED, TERMINATING, {}, "complete", true, false, 2, false},
        EarlyCase{"RunningFromHostCompletedIsTheMove", RUNNING, false, 1, S::STATE_COMPLETED, READY,
                  S::STATE_MIGRATE_PAUSED, PAUSED, {}, nullptr, false, false, 0, false},
        EarlyCase{"RemovedBatch", RUNNING, false, 1, S::STATE_REMOVED, READY, S::STATE_REMOVED, TERMINATING, {},
                  "remove", true, false, 1, false},
        EarlyCase{"RemovedWithNothingActiveRemoves", PENDING, true, 1, S::STATE_REMOVED, IDLE, S::STATE_REMOVED,
                  PENDING, {"removeStep"}, "remove", true, true, 0, false},
        EarlyCase{"DownBatchVacatesAtOnce", RUNNING, false, 1, S::STATE_MACHINE_DOWN, READY, S::STATE_MACHINE_DOWN,
                  TERMINATING, {"vacateStep"}, "vacate", true, false, 1, false},
        EarlyCase{"DownInteractiveIsRemoved", PENDING, true, 1, S::STATE_MACHINE_DOWN, READY,
                  S::STATE_MACHINE_DOWN, TERMINATING, {}, "remove", true, false, 1, false},
        EarlyCase{"VacatedBatchWithNothingActiveVacates", RUNNING, false, 1, S::STATE_VACATED, IDLE,
                  S::STATE_IDLE, RUNNING, {"vacateStep"}, "vacate", true, true, 0, false},
        EarlyCase{"VacatedInteractiveIsRemoved", RUNNING, true, 0, S::STATE_VACATED, READY, S::STATE_REMOVED,
                  TERMINATING, {}, "remove", true, false, 2, false},
        EarlyCase{"CanceledIsRemoved", PENDING, false, 0, S::STATE_CANCELED, READY, S::STATE_REMOVED,
                  TERMINATING, {}, "remove", true, false, 2, false},
        EarlyCase{"RunningReportDoesNothing", RUNNING, false, 0, S::STATE_RUNNING, READY, S::STATE_RUNNING, RUNNING,
                  {}, nullptr, false, false, 0, false},
        // Paused: the resume, then the step ends as the report says.
        EarlyCase{"PausedCompletedCompletes", PAUSED, false, 1, S::STATE_COMPLETED, IDLE, S::STATE_COMPLETED,
                  PAUSED, {"handleCompletion"}, nullptr, false, true, 0, true},
        EarlyCase{"PausedDownBatchVacates", PAUSED, false, 1, S::STATE_MACHINE_DOWN, IDLE, S::STATE_MACHINE_DOWN,
                  PAUSED, {"vacateStep"}, nullptr, false, true, 0, true},
        EarlyCase{"PausedDownInteractiveRemoves", PAUSED, true, 1, S::STATE_MACHINE_DOWN, IDLE,
                  S::STATE_MACHINE_DOWN, PAUSED, {"removeStep"}, nullptr, false, true, 0, true},
        EarlyCase{"PausedVacatedBatchVacates", PAUSED, false, 0, S::STATE_VACATED, IDLE, S::STATE_IDLE, PAUSED,
                  {"vacateStep"}, nullptr, false, true, 0, true},
        EarlyCase{"PausedCanceledRemoves", PAUSED, false, 0, S::STATE_CANCELED, IDLE, S::STATE_REMOVED, PAUSED,
                  {"removeStep"}, nullptr, false, true, 0, true},
        EarlyCase{"PausedRejectedDoesNothing", PAUSED, false, 0, S::STATE_REJECTED, IDLE, S::STATE_REJECTED,
                  PAUSED, {}, nullptr, false, false, 0, false},
        // Terminating: the flag, then the end once nothing is active.
        EarlyCase{"TerminatingRemovedWaitsForTheAbort", TERMINATING, false, 0, S::STATE_REMOVED,
                  S::STATE_MIGRATE_TERMINATING, S::STATE_REMOVED, TERMINATING, {}, "remove", false, false, 0,
                  false},
        EarlyCase{"TerminatingCompletedCompletes", TERMINATING, false, 1, S::STATE_COMPLETED, IDLE,
                  S::STATE_COMPLETED, TERMINATING, {"handleCompletion"}, "complete", false, true, 0, false},
        EarlyCase{"TerminatingDownBatchVacates", TERMINATING, false, 0, S::STATE_MACHINE_DOWN, IDLE,
                  S::STATE_MACHINE_DOWN, TERMINATING, {"vacateStep", "vacateStep"}, "vacate", false, true, 0,
                  false},
        EarlyCase{"TerminatingVacatedInteractiveRemoves", TERMINATING, true, 0, S::STATE_VACATED, IDLE,
                  S::STATE_REMOVED, TERMINATING, {"removeStep"}, "remove", false, true, 0, false},
        EarlyCase{"TerminatingRunningReportEndsTheMigration", TERMINATING, false, 0, S::STATE_RUNNING, IDLE,
                  S::STATE_RUNNING, T::STATE_RUNNING, {}, nullptr, false, true, 0, false}),
    [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

// ---- orders that could not be delivered ----------------------------------

enum Order { START, ABORT };

// One order that was given up: which order, to which daemon, and the states before and after. The
// handlers are called directly, so no delivery has to fail for real.
struct OrderCase {
    const char* name;
    Order order;
    QV_RouteDaemon dest;
    T::state_code state;
    S::state_code from, to;
    int stsn;
    bool machine;  // the failed order's machine: m1 for a start daemon, m0 for the master; else none
    // after
    S::state_code from_after, to_after;
    int stsn_after;
    T::state_code state_after;
    // Set for start orders, whose failure is reported to the requester's messages; a given-up
    // abort adds no text and leaves the field null.
    const char* named;  // the machine 2512-183 names; null: no text
    bool ended;
    int aborts;
    // 1 in the rows that end the migration, as the step is then counted as running again, and 0
    // while it still waits for aborts.
    int running;  // the change of jobsRunning
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ScheddMigrateOrderFailureTest : public ::testing::TestWithParam<OrderCase> {};

// Calls the handler for a given-up start or abort order and checks that it frees that order's
// place, aborts what is still active or, with nothing left, ends the migration.
TEST_P(ScheddMigrateOrderFailureTest, TheGivenUpOrderUndoesItsPartAndAbortsOrEnds) {
    const OrderCase& c = GetParam();
    MigratingStep ms(lowered(c.name), c.state, c.from, c.to, c.stsn);
    // Stays null in the row without a machine for the process host; the handler then has to take
    // the name for its message from the step's ZOR host.
    QvMachine* machine = nullptr;
    if (c.machine) machine = machineNamed(c.dest == QV_XactStartd ? ms.hosts[1] : ms.hosts[0]);
    // The central manager is no machine of the step, so it gets one of its own here whatever the
    // row's machine column says.
    if (c.dest == QV_XactCM) machine = machineNamed("migfail-cm");
    CapturedDefault log(D_ALWAYS);
    ms.ss->Lock("test");
    if (c.order == START) ms.step->handleMigrateStartOrderFailure(ms.ss, machine, c.dest);
    else ms.step->handleMigrateAbortOrderFailure(ms.ss, machine, c.dest);
    ms.ss->UnLock("test");
    EXPECT_EQ(c.from_after, ms.from()) << S::stateName(ms.from());
    EXPECT_EQ(c.to_after, ms.to()) << S::stateName(ms.to());
    EXPECT_EQ(c.stsn_after, ms.step->_stsn_state);
    EXPECT_EQ(c.state_after, ms.step->state()) << T::stateName(ms.step->state());
    if (c.named != nullptr) {
        // The rows say m0 and m1, but the real host names are derived from the step's name; any
        // other text is used as it stands.
        std::string host = std::string(c.named) == "m0" ? ms.hosts[0] : std::string(c.named) == "m1" ? ms.hosts[1] : c.named;
        // The newline belongs to the match: it proves that the host name ends there and is not
        // just the beginning of a longer one.
        EXPECT_NE(std::string::npos,
                  ms.migrateMessages().find("2512-183 Error occurred sending MigrateStart command to " + host + "\n"))
            << ms.migrateMessages();
        EXPECT_EQ(1, ms.step->_migrate_return_code);
    } else {
        EXPECT_EQ("", ms.migrateMessages());
    }
    EXPECT_EQ(c.ended, ms.ended());
    EXPECT_EQ(c.aborts, startdAborts(log) + masterAborts(log)) << log.log().all();
    EXPECT_EQ(c.running, ms.runningDelta()) << "jobsRunning";
    // A failed order sets none of the pending flags, so even an end leads back to Running and to
    // no completion, removal or vacate.
    EXPECT_EQ(std::vector<std::string>{}, takeCalls());
}

// A place whose order was lost counts as done: StartdStartAloneEnds takes m1 from pending to idle,
// finds nothing else active and ends. StartdStartLeavesAReadyMachine differs because m1 had
// already become ready when its order was given up; it is not set to idle but aborted like any
// active machine, and the step waits for its answer.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheddMigrateOrderFailureTest,
    ::testing::Values(
        OrderCase{"StartdStartAbortsTheOthers", START, QV_XactStartd, PENDING, S::STATE_MIGRATE_PENDING,
                  S::STATE_MIGRATE_RUNNING, N0, true, IDLE, S::STATE_MIGRATE_TERMINATING, N0, TERMINATING, "m1",
                  false, 1, 0},
        OrderCase{"StartdStartAloneEnds", START, QV_XactStartd, PENDING, S::STATE_MIGRATE_PENDING, IDLE, N0, true,
                  IDLE, IDLE, N0, T::STATE_RUNNING, "m1", true, 0, 1},
        OrderCase{"StartdStartLeavesAReadyMachine", START, QV_XactStartd, PENDING, S::STATE_MIGRATE_RUNNING, IDLE,
                  N0, true, S::STATE_MIGRATE_TERMINATING, IDLE, N0, TERMINATING, "m1", false, 1, 0},
        OrderCase{"MasterStartAbortsTheMachines", START, QV_XactMaster, RUNNING, S::STATE_MIGRATE_RUNNING,
                  S::STATE_MIGRATE_RUNNING, N1, true, S::STATE_MIGRATE_TERMINATING, S::STATE_MIGRATE_TERMINATING,
                  N0, TERMINATING, "m0", false, 2, 0},
        OrderCase{"NoMachineOfTheZorHostNamesIt", START, QV_XactMaster, PENDING, S::STATE_MIGRATE_RUNNING,
                  S::STATE_MIGRATE_RUNNING, N0, false, S::STATE_MIGRATE_TERMINATING, S::STATE_MIGRATE_TERMINATING,
                  N0, TERMINATING, "m0", false, 2, 0},
        OrderCase{"CentralManagerStartBackToRunning", START, QV_XactCM, PENDING, IDLE, IDLE, N0, false, IDLE, IDLE,
                  N0, T::STATE_RUNNING, "migfail-cm", true, 0, 1},
        OrderCase{"StartdAbortCountsItsPlaceDone", ABORT, QV_XactStartd, TERMINATING, S::STATE_MIGRATE_TERMINATING,
                  IDLE, N0, true, IDLE, IDLE, N0, T::STATE_RUNNING, nullptr, true, 0, 1},
        OrderCase{"StartdAbortWaitsForTheOther", ABORT, QV_XactStartd, TERMINATING,
                  S::STATE_MIGRATE_TERMINATING, S::STATE_MIGRATE_TERMINATING, N0, true, IDLE,
                  S::STATE_MIGRATE_TERMINATING, N0, TERMINATING, nullptr, false, 0, 0},
        OrderCase{"MasterAbortEnds", ABORT, QV_XactMaster, TERMINATING, IDLE, IDLE, T::STSN_TERMINATING, true, IDLE,
                  IDLE, N0, T::STATE_RUNNING, nullptr, true, 0, 1}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// An order given up after its migration has ended leaves the step alone.
TEST(ScheddMigrateOrderFailureLateTest, AnOrderGivenUpAfterTheEndChangesNothing) {
    for (Order order : {START, ABORT}) {
        SCOPED_TRACE(order);
        MigratingStep ms(order == START ? "miglatestart" : "miglateabort", T::STATE_RUNNING, IDLE, IDLE);
        // The fixture has marked a migration as in progress; clearing the mark is what makes the
        // order a late one.
        ms.step->migrationInProgress(0);
        CapturedDefault log(D_ALWAYS);
        ms.ss->Lock("test");
        if (order == START) ms.step->handleMigrateStartOrderFailure(ms.ss, machineNamed(ms.hosts[1]), QV_XactStartd);
        else ms.step->handleMigrateAbortOrderFailure(ms.ss, machineNamed(ms.hosts[1]), QV_XactStartd);
        ms.ss->UnLock("test");
        EXPECT_EQ(T::STATE_RUNNING, ms.step->state());
        EXPECT_EQ("", ms.migrateMessages());
        EXPECT_EQ(0, ms.runningDelta());
        // The log line is the only sign of the late order, since state, messages and count must
        // all stay as they were.
        EXPECT_EQ(1, log.log().count("order to " + ms.hosts[1] + " was given up after the migration had ended"))
            << log.log().all();
    }
}

// The last ready update when the ZOR process host has no machine object:
// the order to the master cannot go, and the machines are aborted.
TEST(ScheddMigrateReadyNoMasterTest, TheLastReadyUpdateAbortsWhenTheMasterHasNoMachine) {
    // The newcomer is ready already and m1 is the last one pending, so a single ready update from
    // m1 completes the set and makes the order to the master due.
    MigratingStep ms("migreadynomaster", PENDING, S::STATE_MIGRATE_PENDING, READY);
    // This name is not passed to machineNamed() anywhere in the test, so the step has a process
    // host without a machine object behind it.
    ms.step->zorHostname(string("migreadynomaster-zor"));
    ScheddMigrateUpdateData update;
    update.step_id = ms.step->id();
    update.event(MigrateUpdateData::MIGRATE_READY);
    update.sendingProcess(FROM_STARTD);
    update.sending_machine = machineNamed(ms.hosts[1]);
    update.schedd_step = ms.ss;
    CapturedDefault log(D_ALWAYS);
    ms.ss->Lock("test");
    update.processData(ms.step);
    ms.ss->UnLock("test");
    EXPECT_EQ(TERMINATING, ms.step->state());
    EXPECT_EQ(S::STATE_MIGRATE_TERMINATING, ms.from());
    EXPECT_EQ(S::STATE_MIGRATE_TERMINATING, ms.to());
    // Two aborts, because the update had made m1 ready before the order to the master failed; both
    // machines are active by then.
    EXPECT_EQ(2, startdAborts(log)) << log.log().all();
    EXPECT_EQ(0, log.log().count("Sending MigrateOrder to Quivr_master"));
    // The same text as for a start order that was given up, with the process host's name in place
    // of a machine's.
    EXPECT_NE(std::string::npos,
              ms.migrateMessages().find("2512-183 Error occurred sending MigrateStart command to migreadynomaster-zor\n"))
        << ms.migrateMessages();
}

}  // namespace
