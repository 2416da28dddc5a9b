// Migrate updates (239) through a running Quivr_schedd: forged ones, from
// a user's credential or from a daemon on a machine that may not send
// them, are ignored and leave the running step as it was.
#include "MigrationPeers.h"
#include "ScheddMachinesTest.h"
#include "job/MigrateUpdateData.h"

namespace qvharness {
namespace {

// The cases below turn on this layout: hostC may speak as the master, hostD only as a start
// daemon, and hostE not at all.
const char* const STEP = "hostA.1.0";  // on hostC and hostD, its ZOR process on hostC

class ScheddMigrationTest : public ScheddMachinesTest {
protected:
    // The step is stored before serve(), so the daemon comes up with it already running. A failed
    // ASSERT leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void serveStep() {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.machines = {"hostC", "hostD"};
        spec.shape = [](Step& step) { step.zorHostname("hostC"); };
        ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}));
        ASSERT_NO_FATAL_FAILURE(serve());
    }

    // Sends one update about STEP as `who` from `host`. The send has to succeed even for a forged
    // update: the refusal shows in the daemon's log, not in the result here.
    void update(Who who, const char* host, int origin, int event, int return_code) {
        MigrateUpdateData* u = new MigrateUpdateData();
        // Held until the send is over, since the lambda uses the update by reference.
        u->get_ref("test");
        u->step_id = STEP;
        u->event((MigrateUpdateData::event_code)event);
        u->sendingProcess((MigrateUpdateData::update_origin)origin);
        u->return_code = return_code;
        runAs(who, [&] {
            FakePeer sender(block, host);
            EXPECT_TRUE(sendMigrateUpdate(sender, address(), SCHEDD_PORT, *u, QV_XactStartd));
        });
        u->rel_ref("test");
    }
};

TEST_F(ScheddMigrationTest, ForgedUpdatesAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(serveStep());
    const int VACATE = MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB;
    // Each row breaks one condition: the credential, the master's machine, the origin a pause may
    // come from, and a start daemon's part in the migration. The first row has the right host and
    // origin, so only its user can be the reason.
    struct Case {
        const char* name;
        Who who;
        const char* host;
        int origin;
        int event;
        const char* line;  // the daemon's refusal
    } cases[] = {
        {"from a user's credential", ORDINARY_USER, "hostC", MigrateUpdateData::UPDATE_FROM_MASTER,
         MigrateUpdateData::MIGRATE_END, "Transaction 239 (MigrateUpdateCmd) from user nobody on hostC refused"},
        {"master origin from another machine", DAEMON_USER, "hostD", MigrateUpdateData::UPDATE_FROM_MASTER,
         MigrateUpdateData::MIGRATE_END, "MIGRATE_END (origin 3) from hostD is ignored"},
        {"paused from a start daemon", DAEMON_USER, "hostD", MigrateUpdateData::UPDATE_FROM_STARTD,
         MigrateUpdateData::MIGRATE_PAUSED, "MIGRATE_PAUSED (origin 1) from hostD is ignored"},
        {"start daemon outside the migration", DAEMON_USER, "hostE", MigrateUpdateData::UPDATE_FROM_STARTD,
         MigrateUpdateData::MIGRATE_READY, "MIGRATE_READY (origin 1) from hostE is ignored"},
    };
    // The expected lines all differ, so a line logged for an earlier case cannot satisfy a later
    // one.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(update(k.who, k.host, k.origin, k.event, VACATE));
        EXPECT_TRUE(log.waitForLine(k.line, 10000)) << log.text();
    }
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state()) << log.text();
}

}  // namespace
}  // namespace qvharness
