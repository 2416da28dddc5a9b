// A migration through a running Quivr_schedd whose step's ZOR host, hostC,
// runs the real Quivr_master instead of the fake one: the master runs the
// migrate helper (qv_fake_stsn_helper) as the step's owner, and its paused
// update takes the step to its new machine as the job-queue daemon's own
// migration tests see it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScheddMigratingTest.h"
#include "HelperJournal.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

const int MASTER_PORT = 9616;

class MasterMigrationEndToEndTest : public ScheddMigratingTest {
protected:
    std::string helpers() { return tree.root() + "/helpers"; }
};

TEST_F(MasterMigrationEndToEndTest, TheRealMasterPausesTheStepOnItsNewMachine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the master's forked children can stall in ThreadSanitizer's runtime before exec";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // hostC's master runs no daemon of its own: its start daemon is the
    // fake one of the test.
    config.setMachineLines("hostC", {"schedd_runs_here = false", "startd_runs_here = false"});
    config.set("MASTER", QV_MASTER);
    config.set("MASTER_LOG", tree.log() + "/master.log");
    config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG D_CKPT");
    config.set("STARTER", helpers() + "/Quivr_starter");
    ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
    ASSERT_EQ(0, mkdir(helpers().c_str(), 0777));
    ASSERT_EQ(0, chmod(helpers().c_str(), 0777));
    ASSERT_EQ(0, symlink(QV_FAKE_DAEMON, (helpers() + "/Quivr_starter").c_str()));
    ASSERT_EQ(0, symlink(QV_FAKE_STSN_HELPER, (helpers() + "/qv_stsn-migrate").c_str()));
    ASSERT_TRUE(writeWhole(helpers() + "/qv_stsn-migrate.script",
                           "out moving hostD\nout $$qv_stsn-migrate:paused|0|0\n"));
    LogWatch master_log(tree.log() + "/master.log");

    // serveStep with the real master in the fake one's place, started
    // before the fakes take their ports.
    owner_ids = true;
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC", "hostD"};
    spec.shape = [](Step& step) {
        step.zorHostname("hostC");
        step.stasisnetJobId("zor.1");
    };
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}, "_Quiverstak_scheduler_ID_", ORDINARY_NAME));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    pid_t real_master = programs.start({QV_MASTER, "-f"},
                                       ProgramOptions{tree.log() + "/master.out", tree.log() + "/master.err",
                                                      {segments.environment("hostC")}});
    ASSERT_GT(real_master, 0);
    ASSERT_TRUE(waitForPort(block.addressOf("hostC"), MASTER_PORT, 20000))
        << LogWatch(tree.log() + "/master.err").text() << master_log.text();
    ASSERT_TRUE(fakes.start("hostC", "")) << "hostC";
    ASSERT_TRUE(fakes.start("hostD", MIGRATE_READY)) << "hostD";
    ASSERT_TRUE(fakes.start("hostE", MIGRATE_READY)) << "hostE";
    ASSERT_TRUE(requester.listen(REQUESTER_PORT));

    ASSERT_NO_FATAL_FAILURE(orderMigration({"hostD"}, {"hostE"}));
    ASSERT_TRUE(waitUntil([&] { return !migrateOrdersOf(negotiator).empty(); }, 10000)) << log.text();
    ASSERT_EQ(1, migrateStart({"hostD", "hostE"})) << log.text();
    ASSERT_TRUE(log.waitForLine("->MIGRATE_PAUSED(new)", 20000)) << log.text() << master_log.text();

    // The helper ran as the step's owner with the order's hosts and job.
    std::vector<HelperStart> runs = helperStarts(readWhole(helpers() + "/qv_stsn-migrate.journal"));
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{"-F", "hostD", "-T", "hostE", "-j", "zor.1"}), runs[0].args);
    struct passwd* owner = getpwnam(ORDINARY_NAME);
    ASSERT_NE(nullptr, owner);
    EXPECT_EQ((int)owner->pw_uid, runs[0].uid);
    EXPECT_EQ((int)owner->pw_uid, runs[0].euid);
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_MIGRATE_PAUSED, steps[0]->state()) << log.text();

    ASSERT_TRUE(programs.signal(real_master, SIGTERM));
    EXPECT_EQ(0, programs.wait(real_master, 20000)) << master_log.text();
}

}  // namespace
}  // namespace qvharness
