// The resource manager's transaction frames in one process: the collector
// base's start hook, the buffer-and-queue step of the local transactions,
// the integer that ends a user query's reply and the body of the start
// daemon information to the central manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "config/InboundColTransAction.h"
#include "fwork/LocalTransaction.h"
#include "ResMgrMachine.h"
#include "SendStartdInfoOutboundTransaction.h"
#include "UserCommand.h"
#include "config/MachineGroupBuffer.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityUsers.h"
#include "sdo/Element.h"

namespace {

// A machine record of the daemon, not filed in the registry.
ResMgrMachine* newMachine(const char* name) {
    ResMgrMachine* m = new ResMgrMachine();
    m->setName(name);
    // Each test that calls this gives the reference back with rel_ref("test") when it is done with
    // the machine.
    m->get_ref("test");
    return m;
}

struct TestCollector : InboundColTransAction {
    TestCollector(QvStream& s, Machine* m) : InboundColTransAction(s, m) {}
    void do_command() override {}
};

TEST(InboundColTransActionTest, TheStartMarksTheSenderHeardFromExceptForARemoteReset) {
    struct Case {
        int code;
        bool marked;
    } cases[] = {{StartdInfoTransaction, true}, {ScheddShutdownCmd, true},
                 {RemoteScheddResetCmd, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A new machine for each case, or the RESD_ACTIVE mark left by StartdInfoTransaction would
        // still be set when RemoteScheddResetCmd expects it clear.
        ResMgrMachine* m = newMachine("hostC");
        datum data;
        QvStream stream(&data, XDR_DECODE);
        // The stream holds no bytes, so the command code is put into the route word by hand,
        // before the collector is built on it.
        stream.routeFlag(routeWord(QV_XactStartd, QV_XactResd, c.code));
        TestCollector t(stream, m);
        EXPECT_EQ(0, t.commandFilter());
        t.log_trans_start();
        EXPECT_EQ(c.marked, (m->resdFlags() & RESD_ACTIVE) != 0);
        // Masking out RESD_ACTIVE leaves the other flags, so this catches a start hook that sets
        // anything besides the mark.
        EXPECT_EQ(0u, m->resdFlags() & ~RESD_ACTIVE);
        m->rel_ref("test");
    }
}

TEST(InboundColTransActionTest, WithoutASendingMachineItIsRefusedNotRun) {
    datum data;
    QvStream stream(&data, XDR_DECODE);
    stream.routeFlag(routeWord(QV_XactStartd, QV_XactResd, StartdInfoTransaction));
    TestCollector t(stream, nullptr);
    EXPECT_NE(0, t.commandFilter());
    EXPECT_EQ(0, t.getStatus());
}

// Records what it applied, in order, and how often each holder went.
struct Applied {
    // Guards the fields below: transactions may write them on another thread while the test polls
    // holders_deleted.
    std::mutex mtx;
    std::vector<int> values;
    int holders_deleted = 0;
    std::vector<bool> bytes_left;  // per transaction, when its holder went
};

struct TestLocal : LocalTransaction {
    TestLocal(Machine* m, datum* d, Applied& a)
        : LocalTransaction(StartdInfoTransaction, m, d), applied(a), held(d) {}
    ~TestLocal() override {
        // This body runs before the base destructor, so `held` still points at a live datum and
        // its dptr can be read. A null dptr is recorded as false: the bytes were already freed.
        std::lock_guard<std::mutex> hold(applied.mtx);
        applied.holders_deleted++;
        applied.bytes_left.push_back(held->dptr != nullptr);
    }
    int apply(QvStream& record) override {
        int value = 0;
        if (!record.route(value)) return 0;
        std::lock_guard<std::mutex> hold(applied.mtx);
        applied.values.push_back(value);
        return 1;
    }
    Applied& applied;
    datum* held;  // the base deletes it after this destructor
};

// One record holding `value`, as a peer sends it: the inner record as an
// opaque in the outer stream.
void writeRecord(QvStream& out, int value) {
    datum inner;
    {
        // The inner stream is closed and destroyed before `inner` is routed, so that its pointer
        // and length describe the finished record.
        QvStream record(&inner, XDR_ENCODE);
        record.route(value);
        record.endofrecord(TRUE);
        record.close();
    }
    out.route(inner);
    out.endofrecord(TRUE);
    free(inner.dptr);
}

TEST(LocalTransactionTest, TwoRecordsOfOneMachineAreAppliedInOrderAndFreedOnce) {
    datum wire;
    {
        QvStream out(&wire, XDR_ENCODE);
        writeRecord(out, 11);
        writeRecord(out, 22);
        out.close();
    }
    ResMgrMachine* m = newMachine("hostD");
    Applied applied;
    {
        // The stream ends with this block while the transactions may still be waiting to run, so
        // each has to work from its own datum and not from `in`.
        QvStream in(&wire, XDR_DECODE);
        auto make = [&](datum* d) -> LocalTransaction* { return new TestLocal(m, d, applied); };
        EXPECT_EQ(1, LocalTransaction::queueRecord(in, m, make));
        // Moves past the end of the first outer record; the next queueRecord then begins at the
        // one holding 22.
        in.skiprecord();
        EXPECT_EQ(1, LocalTransaction::queueRecord(in, m, make));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(applied.mtx);
            // Waits for the deleted holders, not for the values, because deletion is the last
            // thing a transaction does to `applied`. Leaving earlier could release `m` and destroy
            // `applied` under a running one.
            if (applied.holders_deleted == 2) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ((std::vector<int>{11, 22}), applied.values);
    // The bytes went with the run, before the holder.
    EXPECT_EQ((std::vector<bool>{false, false}), applied.bytes_left);
    free(wire.dptr);
    m->rel_ref("test");
}

TEST(LocalTransactionTest, AnUnreadableRecordQueuesNothing) {
    datum wire;
    {
        QvStream out(&wire, XDR_ENCODE);
        int length = 64;  // an opaque that claims more than it carries
        out.route(length);
        out.endofrecord(TRUE);
        out.close();
    }
    ResMgrMachine* m = newMachine("hostE");
    Applied applied;
    {
        QvStream in(&wire, XDR_DECODE);
        EXPECT_EQ(0, LocalTransaction::queueRecord(in, m, [&](datum* d) -> LocalTransaction* {
            return new TestLocal(m, d, applied);
        }));
    }
    // A holder counts itself when it is destroyed, so 0 shows that the failed read did not make
    // one and throw it away.
    EXPECT_EQ(0, applied.holders_deleted);
    free(wire.dptr);
    m->rel_ref("test");
}

struct TestQuery : UserCommand {
    TestQuery(QvStream& s) : UserCommand(s, nullptr) {}
    void do_command() override {}
};

TEST(UserCommandTest, TheEndingIntegerRestsOnTheVerifiedUser) {
    // The administrator list is process-wide, so the test installs an empty one at its end;
    // otherwise qvadmin would stay an administrator for later tests.
    SecurityUsers::install({"qvadmin"}, "quivr");
    struct Case {
        const char* what;
        bool verified;
        const char* verified_user;
        const char* requested;  // CmdUser as the body left it
        int ending;
    } cases[] = {
        {"verified administrator", true, "qvadmin", "qvadmin", 1},
        {"verified administrator naming another user", true, "qvadmin", "nobody", 1},
        {"verified user naming an administrator", true, "nobody", "qvadmin", 0},
        {"CmdUser left empty", true, "qvadmin", "", 0},
        {"no credential, an administrator's name", false, "", "qvadmin", 1},
        {"no credential, another name", false, "", "nobody", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datum reply;
        {
            QvStream out(&reply, XDR_ENCODE);
            // Only the verified cases give the stream an identity. With one, it outranks a name in
            // CmdUser: nobody asking as qvadmin gets 0, qvadmin asking as nobody gets 1. Without
            // one, CmdUser alone decides. An empty CmdUser gives 0 even for a verified qvadmin.
            if (c.verified) out.verifiedIdentity(65534, 65534, string(c.verified_user));
            TestQuery query(out);
            query.CmdUser = c.requested;
            EXPECT_EQ(1, query.check_step(nullptr));
            query.send_ending_integer();
            ASSERT_EQ(1, out.close());
        }
        QvStream in(&reply, XDR_DECODE);
        Element* ending = nullptr;
        ASSERT_EQ(1, Element::route_decode(in, ending));
        // Starts at a value no case expects, so an integer that was not delivered cannot pass for
        // a 0 or 1.
        int value = -1;
        EXPECT_EQ(1, ending->to_int(value));
        EXPECT_EQ(c.ending, value);
        ending->deallocate();
        free(reply.dptr);
    }
    SecurityUsers::install({}, "quivr");
}

}  // namespace

namespace {

// Without machine groups the start daemon information holds only "END".
TEST(SendStartdInfoTest, WithoutGroupsTheBodyIsTheEndAlone) {
    datum data{nullptr, 0};
    ASSERT_EQ(1, bufferMachineGroups(data, (int)START_DAEMON_INFO_TO_CENTRAL_MANAGER, nullptr));
    {
        QvStream in(&data, XDR_DECODE);
        string first;
        ASSERT_EQ(1, in.route(first));
        EXPECT_STREQ("END", first.c_str());
        string more;
        // A second string that cannot be read shows that the buffer ends here, which checking the
        // first one alone would not.
        EXPECT_EQ(0, in.route(more)) << "nothing after the end";
    }
    free(data.dptr);
}

}  // namespace
