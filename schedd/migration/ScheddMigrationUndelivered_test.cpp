// Migrations whose orders cannot be delivered, through a running
// Quivr_schedd and its real queues: the central manager, a start daemon or
// the master does not listen, or the ZOR process host has no machine
// object. Each order is tried and given up after its 3 retries, which the
// daemon tests' queue settings (QUEUE_RETRY_DELAY 20 ms, doubling up to
// QUEUE_RETRY_MAX_DELAY 200 ms) keep under a second; every such migration
// ends with one end report to the requester and one to the central manager
// (none to a central manager whose own order failed), the migration data
// removed and the count of running steps right.
#include <algorithm>

#include "ScheddMigratingTest.h"

namespace qvharness {
namespace {

struct UndeliveredCase {
    const char* name;
    // Who does not listen: "cm", "hostE" (a start daemon), "master"; the
    // master of a resume stops once the step is paused.
    std::string down;
    bool down_after_pause;
    std::map<std::string, std::string> scripts;
    const char* zor_host;  // the step's ZOR process host
    bool master_runs;      // the step's stored STSN state is 1: the master runs the product
    // What the ends report: the return code and a text the requester's
    // message holds (null: none looked for).
    int return_code;
    std::vector<std::string> texts;
    bool end_to_cm;
    std::vector<std::string> aborted;  // the start daemons that get an abort
    bool terminating;                  // the step passes through STATE_MIGRATE_TERMINATING
    // Vacated in the end (its machines ordered to vacate); else running.
    bool vacated;
    std::vector<std::string> machines;  // the step's machines at the end
    int running;                        // the daemon's count of running steps at the end
};

void PrintTo(const UndeliveredCase& c, std::ostream* os) { *os << c.name; }

class ScheddMigrationUndeliveredTest : public ScheddMigratingTest,
                                       public ::testing::WithParamInterface<UndeliveredCase> {};

TEST_P(ScheddMigrationUndeliveredTest, TheMigrationEndsOnceAndEveryoneHearsIt) {
    const UndeliveredCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveStep(c.scripts, [&c](Step& step) {
        step.zorHostname(c.zor_host);
        if (c.master_runs) step._stsn_state = Step::STSN_RUNNING;
    }));
    EXPECT_TRUE(runningCountSettlesAt(1)) << lastRunningCount();
    if (c.down == "cm") negotiator.stop();
    if (c.down == "hostE") {
        ASSERT_TRUE(fakes.stop("hostE"));
    }
    if (c.down == "master" && !c.down_after_pause) master.stop();

    ASSERT_NO_FATAL_FAILURE(orderMigration({"hostD"}, {"hostE"}));
    if (c.down == "cm") {
        // The central manager comes back once its order is given up: an
        // end report sent to it then would reach it.
        ASSERT_TRUE(log.waitForLine("The migrate order was tried 4 times. Giving up.", 20000)) << log.text();
        ASSERT_TRUE(negotiator.listen(NEGOTIATOR_PORT));
    } else {
        ASSERT_TRUE(waitUntil([&] { return !migrateOrdersOf(negotiator).empty(); }, 10000)) << log.text();
        EXPECT_EQ(1, migrateStart({"hostD", "hostE"})) << log.text();
    }
    if (c.down_after_pause) {
        ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_START, 1)) << log.text();
        ASSERT_TRUE(master.paused(STEP, 0, {0}));
        ASSERT_TRUE(log.waitForLine("->MIGRATE_PAUSED(new)", 10000)) << log.text();
        master.stop();
        ASSERT_NO_FATAL_FAILURE(reportRunning({"hostC", "hostE"}));
    }

    ASSERT_TRUE(waitUntil([&] { return !endsToRequester().empty() && (!c.end_to_cm || !endsToCentralManager().empty()); },
                          20000))
        << log.text() << "\nhostD:\n" << joinedLines(fakes.journal("hostD")) << "\nhostE:\n"
        << joinedLines(fakes.journal("hostE"));
    // Two machine records later the migration is long settled: a second
    // end report would have come by then.
    EXPECT_TRUE(runningCountSettlesAt(c.running)) << lastRunningCount() << log.text();
    std::vector<MigrateUpdateSeen> to_requester = endsToRequester();
    ASSERT_EQ(1u, to_requester.size()) << log.text();
    EXPECT_EQ(c.return_code, to_requester[0].return_code);
    for (const std::string& text : c.texts) {
        EXPECT_NE(std::string::npos, to_requester[0].message.find(text)) << to_requester[0].message;
    }
    std::vector<MigrateUpdateSeen> to_cm = endsToCentralManager();
    ASSERT_EQ(c.end_to_cm ? 1u : 0u, to_cm.size()) << log.text();
    if (c.end_to_cm) {
        EXPECT_EQ(c.return_code, to_cm[0].return_code);
        EXPECT_EQ(to_requester[0].message, to_cm[0].message);
    }
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        bool aborted = std::find(c.aborted.begin(), c.aborted.end(), host) != c.aborted.end();
        EXPECT_EQ(aborted ? 1 : 0, migrateOrdersTo(host, MigrateParms::MIGRATE_ABORT)) << host;
    }
    EXPECT_EQ(c.terminating ? 1 : 0, log.count("->MIGRATE_TERMINATING(new)")) << log.text();
    EXPECT_EQ(c.vacated ? 1 : 0, log.count("->VACATE_PENDING(new)")) << log.text();
    for (const std::string& host : c.machines) {
        EXPECT_TRUE(!c.vacated || fakes.waitForLines(host, "command=" + std::to_string(VacateJobCmd) + " class=HierJobCmd", 1))
            << host;
    }

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    // A vacate that is pending is not stored: the store has the step as
    // the migration left it.
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state()) << steps[0]->stateName() << log.text();
    EXPECT_EQ(c.machines, machineNames(steps[0]));
    expectNoMigrationData(steps[0]);
}

const std::vector<std::string> UNMOVED = {"hostC", "hostD"};

INSTANTIATE_TEST_SUITE_P(
    Table, ScheddMigrationUndeliveredTest,
    ::testing::Values(
        // Only the requester hears; no start daemon was ordered.
        UndeliveredCase{"CentralManagerDown", "cm", false, {}, "hostC", false, 1,
                        {"2512-183", "MigrateStart", "hostB"}, false, {}, false, false, UNMOVED, 1},
        // hostE goes back to 0, hostD is aborted and answers.
        UndeliveredCase{"StartDaemonDown", "hostE", false, {{"hostD", MIGRATE_READY_AND_ABORTED}}, "hostC", false, 1,
                        {"2512-183", "hostE"}, true, {"hostD"}, true, false, UNMOVED, 1},
        // Both machines are ready; the master's start is given up.
        UndeliveredCase{"MasterDownForTheStart", "master", false,
                        {{"hostD", MIGRATE_READY_AND_ABORTED}, {"hostE", MIGRATE_READY_AND_ABORTED}}, "hostC", false, 1,
                        {"2512-183", "hostC"}, true, {"hostD", "hostE"}, true, false, UNMOVED, 1},
        // hostE fails its preparation while the master runs the product:
        // the abort to the master is given up and counts as done.
        UndeliveredCase{"MasterDownForTheAbort", "master", false,
                        {{"hostD", MIGRATE_READY_AND_ABORTED},
                         {"hostE", "follow migrate start * 0 239 event=end return=1 message=no-room\n"}},
                        "hostC", true, 1, {"no-room"}, true, {"hostD"}, true, false, UNMOVED, 1},
        // The step has moved and both ends went out; the resume given up
        // vacates it.
        UndeliveredCase{"MasterDownForTheResume", "master", true,
                        {{"hostD", MIGRATE_READY_AND_ABORTED}, {"hostE", MIGRATE_READY_AND_ABORTED}}, "hostC", false, 0, {}, true,
                        {}, false, true, {"hostC", "hostE"}, 0},
        // No machine to send the master's start to: as a start order that
        // could not be sent there.
        UndeliveredCase{"ZorHostWithoutAMachine", "", false,
                        {{"hostD", MIGRATE_READY_AND_ABORTED}, {"hostE", MIGRATE_READY_AND_ABORTED}}, "hostZ", false, 1,
                        {"2512-183", "hostZ"}, true, {"hostD", "hostE"}, true, false, UNMOVED, 1}),
    [](const ::testing::TestParamInfo<UndeliveredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
