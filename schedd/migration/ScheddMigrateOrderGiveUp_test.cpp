// A migrate order that cannot be delivered, through a real queue, in one
// process (the environment of ScheddStepReports_test.cpp): nobody listens
// on the start daemon's port of hostC, the order is given up after its
// retries, and the step is settled: its machine back to 0, the step back
// to running, one end report each to the central manager (hostB) and the
// waiting command (hostA), the migration data removed.
#include <gtest/gtest.h>

#include <string>

#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddReportingDaemon.h"
#include "fwork/AllCommands.h"
#include "job/Node.h"
#include "job/QvHoldParms.h"

using namespace qvharness;

namespace {

TEST(ScheddMigrateOrderGiveUpTest, AnUndeliverableStartOrderToAStartDaemonSettlesTheStep) {
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    ASSERT_TRUE(listen(*cm));
    std::unique_ptr<FakePeer> requester = peerOn("hostA");
    ASSERT_TRUE(listen(*requester));
    FiledStep filed(80, Step::STATE_MIGRATE_PENDING, OWN, "hostC");
    ASSERT_NE(nullptr, filed.ss);
    WmStep* step = filed.ss->step;
    QvMachine* startd = dynamic_cast<QvMachine*>(Machine::get_machine("hostC"));
    Node* node = Node::allocate();
    MachineUsageSet::cursor_t uc = nullptr;
    node->machineUsages().insert_last(*startd, uc);
    ContextList<Node>::cursor_t nc = nullptr;
    step->migrationNodes().insert_last(node, nc);
    step->refreshMigrationMachineList();
    MachineStatusSet::cursor_t at = nullptr;
    Status* status = step->migrationMachineStatus().attribute(*startd, at);
    ASSERT_NE(nullptr, status);
    status->state(Status::STATE_MIGRATE_PENDING);
    step->migrationInProgress(1);
    step->_migrate_cmd_machine = "hostA";
    step->_migrate_cmd_port = block().port();
    int running = wm().jobsRunning;

    MigrateParms* parms = ScheddMigrateOrderOutboundTransaction::newOrder(step, MigrateParms::MIGRATE_START);
    parms->from_list.insert(string("hostC"));
    ASSERT_EQ(1, startd->queueStartd(new ScheddMigrateOrderOutboundTransaction(parms, filed.ss, QV_XactStartd)));
    parms->rel_ref("ScheddMigrateOrderOutboundTransaction::newOrder");

    ASSERT_TRUE(waitUntil(
        [&] { return countOf(*requester, MigrateUpdateCmd) == 1 && countOf(*cm, MigrateUpdateCmd) == 1; }, 10000));
    // A marker behind the report: once it is there, a second report would be too.
    string marker("reports.marker");
    wm().holdJob(marker, QV_HOLD_USER);
    ASSERT_TRUE(waitUntil([&] { return countOf(*cm, HoldCmd) == 1; }, 10000));
    EXPECT_EQ(1, countOf(*cm, MigrateUpdateCmd));
    EXPECT_EQ(1, countOf(*requester, MigrateUpdateCmd));

    filed.ss->Lock("test");
    EXPECT_EQ(Step::STATE_RUNNING, step->state()) << step->stateName();
    EXPECT_EQ(Status::STATE_IDLE, status->state());
    EXPECT_EQ(0, step->migrationInProgress());
    EXPECT_EQ(-1, step->_migrate_cmd_port);
    EXPECT_EQ(1, step->_migrate_return_code);
    EXPECT_NE(std::string::npos,
              std::string(step->_migrate_messages.c_str()).find("2512-183 Error occurred sending MigrateStart command to hostC\n"))
        << step->_migrate_messages.c_str();
    // Read under the lock the give-up counted it under.
    EXPECT_EQ(running + 1, wm().jobsRunning);
    filed.ss->UnLock("test");
}

}  // namespace
