// The fake master: the migrate orders it journals, decoded by the library,
// the updates it sends from its host's address with the master's origin,
// and the orders that fail once it has stopped listening.
#include <gtest/gtest.h>

#include "FakeMaster.h"
#include "LoopbackBlock.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "job/Credential.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"

using namespace qvharness;

namespace {

// Tests the fake master in both directions with two hosts of one loopback block: hostA plays the
// daemon and hostB the master. The fixture's order() sends to the master, and a listening peer on
// hostA collects what the master sends back. The port equals FakeMaster's default daemon port,
// which the test relies on when it constructs the master without one.
const int SCHEDD_STREAM = 9605;

// Each test gets its own block, named after the running test, with both hosts added before any
// peer is made. The result of order() tells whether the order could be sent, which the test also
// uses to see that a stopped master refuses it.
class FakeMasterTest : public ::testing::Test {
protected:
    FakeMasterTest() : block(LoopbackBlock::currentTestName()) {
        block.addHost("hostA");  // the job-queue daemon
        block.addHost("hostB");  // the ZOR process host
    }

    // A migrate order of `type` from hostA, as the job-queue daemon codes it.
    bool order(int type) {
        MigrateParms* parms = new MigrateParms(CMD_FROM_SCHEDD);
        parms->get_ref("test");
        parms->step_id = "hostA.1.0";
        parms->migrateType((MigrateParms::migrate_type)type);
        parms->stasisnet_job_id = "zor.7";
        parms->from_list.insert("hostC");
        parms->to_list.insert("hostD");
        Credential* credential = new Credential();
        credential->userName("nobody");
        parms->credential(credential);
        FakePeer schedd(block, "hostA");
        bool sent =
            sendMigrateOrder(schedd, block.addressOf("hostB"), FakeMaster::PORT, *parms, QV_XactSchedd, QV_XactMaster);
        parms->rel_ref("test");
        return sent;
    }

    LoopbackBlock block;
};

TEST_F(FakeMasterTest, OrdersAreJournaledAndUpdatesComeFromItsHost) {
    FakePeer schedd(block, "hostA");
    // The updates are to be journaled without a reply, and this is set before the peer starts to
    // listen.
    schedd.answer(MigrateUpdateCmd, FakePeer::Reply::none());
    ASSERT_TRUE(schedd.listen(SCHEDD_STREAM));
    FakeMaster master(block, "hostB", block.addressOf("hostA"));
    ASSERT_TRUE(master.listen());

    ASSERT_TRUE(order(MigrateParms::MIGRATE_START));
    ASSERT_TRUE(order(MigrateParms::MIGRATE_RESUME));
    // Waits for the later of the two orders, since sending one does not mean it is in the journal
    // yet. The size check below then confirms that the first arrived too and nothing was doubled.
    ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_RESUME, 1));
    std::vector<MigrateOrderSeen> orders = master.orders();
    ASSERT_EQ(2u, orders.size());
    EXPECT_EQ(MigrateParms::MIGRATE_START, orders[0].migrate_type);
    EXPECT_EQ("hostA.1.0", orders[0].step);
    EXPECT_EQ("zor.7", orders[0].stasisnet_job_id);
    EXPECT_EQ(std::vector<std::string>{"hostC"}, orders[0].from_list);
    EXPECT_EQ(std::vector<std::string>{"hostD"}, orders[0].to_list);
    EXPECT_EQ("nobody", orders[0].credential_user);
    EXPECT_EQ(1u, master.ordersOf(MigrateParms::MIGRATE_RESUME));

    // The two statuses stand for two pairs, the first moved and the second failed with 5. Both
    // values must come back in this order.
    ASSERT_TRUE(master.paused("hostA.1.0", 0, {0, 5}));
    ASSERT_TRUE(master.message("hostA.1.0", "moving"));
    ASSERT_TRUE(master.end("hostA.1.0", MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB, "gone"));
    // The three updates arrive over separate sends, so all must be in before the journal is
    // examined.
    ASSERT_TRUE(schedd.waitForReceived(3));
    for (const Received& r : schedd.journal()) {
        // The sending host and the origin in the header are checked separately, as the first comes
        // from the address used and the second from what the sender claims.
        if (r.code != MigrateUpdateCmd) continue;
        EXPECT_EQ("hostB", r.from);
        EXPECT_EQ(QV_XactMaster, r.origin);
    }
    std::vector<MigrateUpdateSeen> updates = migrateUpdatesOf(schedd);
    ASSERT_EQ(3u, updates.size());
    EXPECT_EQ(MigrateUpdateData::MIGRATE_PAUSED, updates[0].event);
    EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_MASTER, updates[0].origin);
    EXPECT_EQ((std::vector<int>{0, 5}), updates[0].status);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_MESSAGE, updates[1].event);
    EXPECT_EQ("moving", updates[1].message);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_END, updates[2].event);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB, updates[2].return_code);
    EXPECT_EQ("gone", updates[2].message);

    master.stop();
    EXPECT_FALSE(order(MigrateParms::MIGRATE_ABORT)) << "a stopped master takes no order";
    // The count is still the two orders sent before the stop, which shows that the refused one
    // left no entry and that the journal stays readable afterwards.
    EXPECT_EQ(2u, master.orders().size());
}

}  // namespace
