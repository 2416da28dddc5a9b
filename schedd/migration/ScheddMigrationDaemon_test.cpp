// A migration's whole course through a running Quivr_schedd: the
// administrator's order, the central manager's order and migrate start,
// the start daemons' preparation, the master's run, the machines taken
// over and the step resumed (the product's messages passed on to the
// requester meanwhile), with one end report to each of the central
// manager and the requester, and the count of running steps right before,
// during and after; a move that waits for the machine left to complete;
// and steps that end while they migrate.
#include "ScheddMigratingTest.h"

namespace qvharness {
namespace {

class ScheddMigrationDaemonTest : public ScheddMigratingTest {};

TEST_F(ScheddMigrationDaemonTest, AStepMovesToItsNewMachineAndRunsOn) {
    // hostD leaves, hostE comes; hostE is ready a while after hostD, so
    // that the master's order can be seen to wait for the last one.
    ASSERT_NO_FATAL_FAILURE(serveStep({{"hostD", MIGRATE_READY},
                                       {"hostE", "follow migrate start * 3000 239 event=ready\n"}}));
    EXPECT_TRUE(runningCountSettlesAt(1)) << lastRunningCount();

    ASSERT_NO_FATAL_FAILURE(orderMigration({"hostD"}, {"hostE"}));
    ASSERT_TRUE(waitUntil([&] { return !migrateOrdersOf(negotiator).empty(); }, 10000)) << log.text();
    MigrateOrderSeen to_cm = migrateOrdersOf(negotiator)[0];
    EXPECT_EQ(STEP, to_cm.step);
    EXPECT_EQ(MigrateParms::MIGRATE_START, to_cm.migrate_type);
    EXPECT_EQ(std::vector<std::string>{"hostD"}, to_cm.from_list);
    EXPECT_EQ(std::vector<std::string>{"hostE"}, to_cm.to_list);
    EXPECT_TRUE(log.waitForLine("->MIGRATE_PENDING(new)", 10000)) << log.text();

    EXPECT_EQ(1, migrateStart({"hostD", "hostE"}, {{"hostD", 2}})) << log.text();
    for (const char* host : {"hostD", "hostE"}) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(waitForMigrateOrders(host, MigrateParms::MIGRATE_START, 1)) << log.text();
        std::string usages = std::string(host) == "hostD" ? "2" : "0";
        EXPECT_EQ(1, linesWith(host, "code=238 ", std::string(" from_list=") + host + " to_list= cpu_usages=" + usages +
                                                      " credential=" + ORDINARY_NAME));
    }
    EXPECT_EQ(0, migrateOrdersTo("hostC", MigrateParms::MIGRATE_START)) << "hostC does not move";

    // hostD is ready: the master waits for hostE.
    ASSERT_TRUE(fakes.waitForLines("hostD", "report code=239 version=230 step=hostA.1.0 event=0 return=0 sent=1", 1));
    EXPECT_EQ(0u, master.orders().size()) << log.text();
    ASSERT_TRUE(fakes.waitForLines("hostE", "report code=239", 1));
    ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_START, 1)) << log.text();
    MigrateOrderSeen run = master.orders()[0];
    EXPECT_EQ("zor.1", run.stasisnet_job_id);
    EXPECT_EQ(std::vector<std::string>{"hostD"}, run.from_list);
    EXPECT_EQ(std::vector<std::string>{"hostE"}, run.to_list);
    EXPECT_EQ(ORDINARY_NAME, run.credential_user);
    EXPECT_TRUE(log.waitForLine("->MIGRATE_RUNNING(new)", 10000)) << log.text();

    // The product's progress reaches the requester as it came.
    ASSERT_TRUE(master.message(STEP, "moving hostD"));
    ASSERT_TRUE(requester.waitForUpdates(1)) << log.text();
    EXPECT_EQ(MigrateUpdateData::MIGRATE_MESSAGE, requester.updates()[0].event);
    EXPECT_EQ("moving hostD", requester.updates()[0].message);

    // The product paused the step on hostE: the daemon takes it over.
    ASSERT_TRUE(master.paused(STEP, 0, {0}));
    ASSERT_TRUE(log.waitForLine("->MIGRATE_PAUSED(new)", 10000)) << log.text();
    EXPECT_TRUE(runningCountSettlesAt(0)) << "a migrating step is not counted as running: " << lastRunningCount();
    EXPECT_EQ(0u, endsToRequester().size()) << "no end before the step runs again";

    // Both machines run it again: the step is back to Running, the master
    // resumes the product and each of the others hears the end once.
    ASSERT_NO_FATAL_FAILURE(reportRunning({"hostC", "hostE"}));
    ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_RESUME, 1)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return !endsToRequester().empty() && !endsToCentralManager().empty(); }, 10000))
        << log.text();
    EXPECT_TRUE(runningCountSettlesAt(1)) << lastRunningCount();
    std::vector<MigrateUpdateSeen> ends[] = {endsToRequester(), endsToCentralManager()};
    for (const std::vector<MigrateUpdateSeen>& got : ends) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(STEP, got[0].step);
        EXPECT_EQ(MigrateUpdateData::MIGRATE_OK, got[0].return_code) << got[0].message;
        EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_SCHEDD, got[0].origin);
    }
    EXPECT_EQ(1u, master.ordersOf(MigrateParms::MIGRATE_RESUME));
    EXPECT_EQ(0u, master.ordersOf(MigrateParms::MIGRATE_ABORT));
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        EXPECT_EQ(0, migrateOrdersTo(host, MigrateParms::MIGRATE_ABORT)) << host;
    }

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state()) << log.text();
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostE"}), machineNames(steps[0])) << "hostE in hostD's place";
    expectNoMigrationData(steps[0]);
    EXPECT_EQ(0, steps[0]->_migrate_return_code);
}

// The central manager migrates hostE alone: hostD, which the step leaves,
// still runs it when the master has paused the step, and the move waits
// until hostD reports the step completed there.
TEST_F(ScheddMigrationDaemonTest, AMoveWaitsForTheMachineLeftToComplete) {
    ASSERT_NO_FATAL_FAILURE(serveStep({{"hostE", MIGRATE_READY}}));
    ASSERT_NO_FATAL_FAILURE(migrateUpToTheMaster({"hostE"}));
    EXPECT_EQ(0, migrateOrdersTo("hostD", MigrateParms::MIGRATE_START));
    ASSERT_TRUE(master.paused(STEP, 0, {0}));
    EXPECT_EQ(0, log.count("->MIGRATE_PAUSED(new)")) << "hostD still runs the step: " << log.text();

    ASSERT_TRUE(fakes.rescript("hostD", std::string("report 0 63 step=") + STEP + " state=11\n"));
    ASSERT_TRUE(log.waitForLine("->MIGRATE_PAUSED(new)", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(reportRunning({"hostC", "hostE"}));
    ASSERT_TRUE(waitUntil([&] { return !endsToRequester().empty() && !endsToCentralManager().empty(); }, 10000))
        << log.text();
    EXPECT_TRUE(runningCountSettlesAt(1)) << lastRunningCount();
    for (const std::vector<MigrateUpdateSeen>& got : {endsToRequester(), endsToCentralManager()}) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(MigrateUpdateData::MIGRATE_OK, got[0].return_code) << got[0].message;
    }
    EXPECT_EQ(1u, master.ordersOf(MigrateParms::MIGRATE_RESUME));

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state()) << log.text();
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostE"}), machineNames(steps[0]));
    expectNoMigrationData(steps[0]);
}

// hostE fails while the master runs the product: the master is aborted
// too, and the migration ends once it has answered, without vacating the
// step.
TEST_F(ScheddMigrationDaemonTest, AFailureWhileTheMasterRunsAbortsTheMaster) {
    ASSERT_NO_FATAL_FAILURE(serveStep({{"hostD", MIGRATE_READY_AND_ABORTED}, {"hostE", MIGRATE_READY}}));
    ASSERT_NO_FATAL_FAILURE(migrateUpToTheMaster({"hostD", "hostE"}));
    ASSERT_TRUE(fakes.rescript("hostE", std::string("report 0 239 step=") + STEP + " event=end return=1\n"));
    ASSERT_TRUE(log.waitForLine("->MIGRATE_TERMINATING(new)", 10000)) << log.text();
    EXPECT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_ABORT, 1)) << log.text();
    ASSERT_TRUE(master.end(STEP, MigrateUpdateData::MIGRATE_FAILED, "interrupted"));
    ASSERT_TRUE(waitUntil([&] { return !endsToRequester().empty(); }, 10000)) << log.text();
    EXPECT_TRUE(runningCountSettlesAt(1)) << lastRunningCount();
    EXPECT_EQ(0, log.count("->VACATE_PENDING(new)")) << log.text();
}

// The step's tasks end on hostC while the master runs the migration: the
// migrating machines and the master are aborted, and once they have
// answered (the master's interrupted start ends) the step
// ends as hostC's report says, and the requester and the central manager
// hear why.
struct EarlyEnd {
    const char* name;
    int state;          // hostC's report
    const char* trace;  // a state change of the step's end
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

class ScheddMigrationEarlyEndTest : public ScheddMigratingTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(ScheddMigrationEarlyEndTest, AStepThatEndsWhileItMigratesEndsTheMigration) {
    const EarlyEnd& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveStep({{"hostD", MIGRATE_READY_AND_ABORTED}, {"hostE", MIGRATE_READY_AND_ABORTED}}));
    ASSERT_NO_FATAL_FAILURE(migrateUpToTheMaster({"hostD", "hostE"}));
    ASSERT_TRUE(fakes.rescript("hostC", std::string("report 0 63 step=") + STEP + " state=" + std::to_string(c.state) +
                                            "\n"));
    ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_ABORT, 1)) << log.text();
    ASSERT_TRUE(master.end(STEP, MigrateUpdateData::MIGRATE_FAILED, "interrupted"));
    ASSERT_TRUE(waitUntil([&] { return !endsToRequester().empty() && !endsToCentralManager().empty(); }, 10000))
        << log.text();
    EXPECT_TRUE(runningCountSettlesAt(0)) << lastRunningCount();
    for (const std::vector<MigrateUpdateSeen>& got : {endsToRequester(), endsToCentralManager()}) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED, got[0].return_code);
        EXPECT_NE(std::string::npos, got[0].message.find("2512-767")) << got[0].message;
    }
    for (const char* host : {"hostD", "hostE"}) {
        EXPECT_EQ(1, migrateOrdersTo(host, MigrateParms::MIGRATE_ABORT)) << host;
    }
    EXPECT_LE(0, log.find("->MIGRATE_TERMINATING(new)")) << log.text();
    EXPECT_TRUE(log.waitForLine(c.trace, 10000)) << log.text();
    EXPECT_EQ(0, log.count("->RUNNING(new)")) << "the step does not run on: " << log.text();
}

INSTANTIATE_TEST_SUITE_P(Table, ScheddMigrationEarlyEndTest,
                         ::testing::Values(EarlyEnd{"Removed", Status::STATE_REMOVED, "->REMOVED(new)"},
                                           EarlyEnd{"Completed", Status::STATE_COMPLETED, "->COMPLETED(new)"},
                                           EarlyEnd{"Vacated", Status::STATE_VACATED, "->VACATE_PENDING(new)"}),
                         [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
