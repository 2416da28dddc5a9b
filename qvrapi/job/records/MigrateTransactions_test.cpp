// The migration's order (238) and update (239) written by their outbound
// transactions and read back by the inbound bases over a socket pair: the
// bodies, the sender taken from the connection, consecutive records, a
// torn body, and the retry limit with its one failure hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwork/Machine.h"
#include "job/MigrateInboundTransactions.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "support/StreamPair.h"
#include "support/TransactionScopes.h"

namespace {

// do_command is stubbed out because the tests call receiveData directly.
class OrderIn : public MigrateOrderInboundTransaction {
public:
    using MigrateOrderInboundTransaction::MigrateOrderInboundTransaction;
    void do_command() override {}
};

// The same stub for updates; receiveData is inherited as it stands.
class UpdateIn : public MigrateUpdateInboundTransaction {
public:
    using MigrateUpdateInboundTransaction::MigrateUpdateInboundTransaction;
    void do_command() override {}
};

// Counts the calls of the failure hook, so the retry test can check that there was exactly one.
class CountingParms : public MigrateParms {
public:
    CountingParms() : MigrateParms(CMD_FROM_SCHEDD) {}
    void migrateOrderFailure() override { failures++; }
    int failures = 0;
};

// Copies into standard strings so that a whole list can be compared in one EXPECT_EQ.
std::vector<std::string> names(Vector<string>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

class MigrateTransactionsTest : public testing::Test {
protected:
    // This machine is given to the inbound side as the one at the other end of the connection, and
    // the results are compared with it.
    void SetUp() override { sender = Machine::get_machine(testMachineName("sender").c_str()); }

    StreamPair wire;
    Machine* sender = nullptr;
};

TEST_F(MigrateTransactionsTest, OrdersReadBackWithTheConnectionsHostAsCommandHost) {
    // Both orders are written before either is read, so the second reads back correctly only if
    // the first read stopped at the end of its own record.
    const char* steps[] = {"host-a.3.0", "host-a.4.1"};
    for (const char* id : steps) {
        MigrateParms* out = new MigrateParms(CMD_FROM_SCHEDD);
        out->get_ref("test");
        out->step_id = id;
        out->migrateType(MigrateParms::MIGRATE_START);
        out->from_list.insert("node-1");
        out->to_list.insert("node-9");
        out->port = 9616;
        MigrateOrderOutboundTransaction tx(out, QV_XactSchedd, QV_XactStartd, 3);
        tx.setStream(wire.client.get());
        tx.do_command();
        // Drops the test's reference. The transaction keeps its own until the end of this pass, so
        // parms is still there when its destructor runs.
        out->rel_ref("test");
    }
    for (const char* id : steps) {
        SCOPED_TRACE(id);
        MigrateParms* in = new MigrateParms();
        in->get_ref("test");
        OrderIn rx(*wire.server, sender);
        ASSERT_EQ(0, rx.receiveData(in));
        EXPECT_STREQ(id, in->step_id.c_str());
        EXPECT_EQ(MigrateParms::MIGRATE_START, in->migrateType());
        EXPECT_EQ(std::vector<std::string>{"node-1"}, names(in->from_list));
        EXPECT_EQ(std::vector<std::string>{"node-9"}, names(in->to_list));
        // The constructor sets port to -1, so 9616 must have come from the record.
        EXPECT_EQ(9616, in->port);
        // The sending side did not set command_host; receiveData takes it from the machine given
        // to rx.
        EXPECT_EQ(sender->getName(), in->command_host);
        in->rel_ref("test");
    }
}

TEST_F(MigrateTransactionsTest, UpdatesReadBackWithTheConnectionsMachineAsSender) {
    MigrateUpdateData* out = new MigrateUpdateData();
    // Held across both sends, since the transaction of each pass drops its reference when the pass
    // ends.
    out->get_ref("test");
    out->step_id = "host-a.3.0";
    out->event(MigrateUpdateData::MIGRATE_PAUSED);
    out->sendingProcess(MigrateUpdateData::UPDATE_FROM_MASTER);
    out->migrate_status.insert(0);
    out->migrate_status.insert(1);
    // A machine other than the connection's, so that the check on sending_machine can tell the two
    // apart.
    out->sending_machine = Machine::get_machine(testMachineName("claimed").c_str());
    // The same update goes out twice, each time through a new transaction, to put two records in a
    // row on the wire.
    for (int i = 0; i < 2; i++) {
        MigrateUpdateOutboundTransaction tx(out, QV_XactMaster, QV_XactSchedd, 3);
        tx.setStream(wire.client.get());
        tx.do_command();
    }
    out->rel_ref("test");
    for (int i = 0; i < 2; i++) {
        MigrateUpdateData* in = new MigrateUpdateData();
        in->get_ref("test");
        UpdateIn rx(*wire.server, sender);
        ASSERT_EQ(0, rx.receiveData(in));
        EXPECT_EQ(MigrateUpdateData::MIGRATE_PAUSED, in->event());
        EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_MASTER, in->sendingProcess());
        // ASSERT and not EXPECT, because the next line indexes the list.
        ASSERT_EQ(2, in->migrate_status.size());
        EXPECT_EQ(1, in->migrate_status[1]);
        EXPECT_EQ(sender, in->sending_machine) << "the sender is the connection's, never the body's";
        in->rel_ref("test");
    }
}

// A record that ends inside the object is refused, and nothing is taken
// from the connection into the half-read update.
TEST_F(MigrateTransactionsTest, TornBodyIsRefused) {
    // The record holds the type number and then ends, so the object has a valid start and no
    // fields.
    int type = QV_MigrateUpdateType;
    ASSERT_TRUE(wire.client->route(type));
    ASSERT_TRUE(wire.client->endofrecord(TRUE));
    MigrateUpdateData* in = new MigrateUpdateData();
    in->get_ref("test");
    UpdateIn rx(*wire.server, sender);
    EXPECT_EQ(-1, rx.receiveData(in));
    // receiveData returns on the failed decode before it reaches the line that sets the sender.
    EXPECT_EQ(nullptr, in->sending_machine);
    in->rel_ref("test");
}

TEST_F(MigrateTransactionsTest, OrderIsRetriedToItsLimitThenFailsOnce) {
    CountingParms* parms = new CountingParms();
    // Keeps parms alive past the transaction's scope, so that failures can still be read.
    parms->get_ref("test");
    {
        MigrateOrderOutboundTransaction tx(parms, QV_XactSchedd, QV_XactMaster, 3);
        for (int attempt = 1; attempt <= 3; attempt++) {
            // reInit is called without a stream or a send; it keeps its own count and ignores the
            // attempt number passed in.
            EXPECT_EQ(OutboundTransAction::RETRY, tx.reInit(attempt));
        }
        // The fourth call goes over the limit of 3 and runs the hook.
        EXPECT_EQ(OutboundTransAction::DEQUEUE, tx.reInit(4));
    }
    // Checked after the transaction is gone, so a second call made by its destructor would be
    // counted too.
    EXPECT_EQ(1, parms->failures);
    parms->rel_ref("test");
}

}  // namespace
