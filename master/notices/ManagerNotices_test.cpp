// The notices of a new manager as the driver runs them on the in-process
// master with the test's Env: who records the manager, who steps down or
// ignores the notice, and what a notice from this machine's own manager
// daemon starts, as one table over the three roles.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "FakePeer.h"
#include "ManagerNotices.h"
#include "NoticeJournal.h"
#include "NoticeTransactionsOut.h"
#include "ManagerRoleFixture.h"
#include "WholeFile.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

// One row of the table: the members up to body set up this master and the notice, those from
// recorded on say what must be seen afterwards. Since role indexes ROLES as well as the arrays of
// retiring codes and log texts in the test, one test body serves the three roles.
struct NoticeCase {
    const char* name;
    Role role;
    const char* list;
    const char* reader;   // the host whose master this is
    bool active;          // this master holds the role
    const char* from;     // the sending machine
    const char* body;     // the name carried; null: no body
    // What follows:
    const char* recorded; // the last known manager afterwards ("": unchanged)
    bool stepped_down;    // active before, stand-by after, retiring sent to hostA
    // Counts fan-outs rather than single daemons: the line looked for is logged once per call of
    // the sendLocal method, before it checks which daemons run, so 1 means that the fan-out was
    // reached.
    int local_notices;    // the daemons told
    const char* logged;   // a line written
};

class NoticeReceivedTest : public ManagerRoleTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    // The queues go first, while what the base fixture set up still stands.
    void TearDown() override {
        dropMasterQueues({"hostA", "hostB", "hostC"});
        ManagerRoleTest::TearDown();
    }
    // Plays the arrival of a notice without a connection: the body is encoded into memory, and a
    // second stream decodes it for the driver of the role's inbound command. The sending machine
    // is passed in directly, so from and body may disagree, as in the row where hostA's own notice
    // carries hostC.
    void receive(const NoticeCase& c) {
        datum data = {nullptr, 0};
        {
            // The encoder has a block of its own, so it is closed and destroyed before the decoder
            // opens the same datum.
            QvStream out(&data, XDR_ENCODE);
            // With a null body the record is closed with nothing in it, so a command that tries to
            // read a name finds none.
            if (c.body) {
                string name = c.body;
                ASSERT_TRUE(out.route(name));
            }
            ASSERT_EQ(1, out.close());
        }
        {
            QvStream in(&data, XDR_DECODE);
            Machine* from = Machine::get_machine(c.from);
            switch (c.role) {
                case CM_R: CommandDriver<CMnotifyCommandIn>::run(in, from, nullptr); break;
                case RESD_R: CommandDriver<RESDnotifyCommandIn>::run(in, from, nullptr); break;
                case REGMGR_R: CommandDriver<RegMgrnotifyCommandIn>::run(in, from, nullptr); break;
            }
        }
        // The buffer outlives the encoder and is the caller's to free, which must wait until the
        // decoding stream opened on it is gone.
        free(data.dptr);
    }
};

TEST_P(NoticeReceivedTest, RecordsStepsDownOrIgnoresAsItsPlaceSays) {
    const NoticeCase& c = GetParam();
    const ManagerRole& r = *ROLES[c.role];
    listFor(c.role, c.list);
    FakePeer a(block, "hostA");
    // The peer must listen before the notice is run, since a step-down sends its retiring message
    // to hostA's master.
    ASSERT_TRUE(a.listen(MASTER_STREAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs(c.reader));
    master().installHostMap();
    if (c.active) {
        // State 2 is the active role and 1 is stand-by; an active master also has its own list
        // position as the active index.
        master().*r.state = 2;
        master().*r.active_index = master().*r.my_index;
    }
    // Taken before the notice, so that a row with an empty recorded can demand the same name
    // afterwards, whatever it was.
    std::string before = (master().*r.last_known).c_str();
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    underReadLock([&] { receive(c); });
    std::string log = captured.log().all();
    std::string after = (master().*r.last_known).c_str();
    EXPECT_EQ(*c.recorded ? std::string(c.recorded) : before, after) << log;
    // The record file is checked for the central manager alone, and the name must stand at its
    // very start, hence position 0.
    if (c.role == CM_R && *c.recorded) {
        std::string content = readWhole(recordFile());
        EXPECT_EQ(0u, content.find(c.recorded)) << content;
    }
    if (c.active) {
        // A master that does not step down must still be at 2 even if it recorded another name:
        // hostB, told of hostC which is off the list, ends with hostC recorded and state 2.
        EXPECT_EQ(c.stepped_down ? 1 : 2, master().*r.state) << log;
    }
    if (c.stepped_down) {
        // The retiring message travels through a queue and may arrive after receive has returned,
        // hence the wait before the journal is read.
        ASSERT_TRUE(a.waitForReceived(1, 20000)) << log;
        // Indexed by Role, like the texts below, so the order of both arrays must follow the enum.
        const int retiring[] = {CMretiringCmd, RESDretiringCmd, RegMgrRetiringCmd};
        EXPECT_EQ(retiring[c.role], a.journal()[0].code);
    } else {
        EXPECT_TRUE(a.journal().empty());
    }
    const char* const told[] = {"Telling the local daemons that the central manager is",
                                "Telling the local daemons that the resource manager is",
                                "Telling the local daemons that the region manager is"};
    EXPECT_EQ(c.local_notices, captured.log().count(told[c.role]))
        << log;
    EXPECT_EQ(1, captured.log().count(c.logged)) << log;
}

// Position in the list decides. With hostB active in "hostA hostB", news of hostA, which stands
// before it, gives hostA recorded, state 2 to 1 and one local fan-out. In "hostA hostB hostC",
// news of hostC, which stands after it, leaves name and state alone. A row's name becomes part of
// the test's name, so it must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeReceivedTest,
    ::testing::Values(
        // From this machine's own manager daemon: the fan-out, whatever the body holds.
        NoticeCase{"FromTheOwnManagerTheBodyIsNotRead", CM_R, "hostA hostB", "hostA", false, "hostA", "hostC", "",
                   false, 1, "Notification received from local CM. Forwarding notifications to the cluster."},
        NoticeCase{"AnActiveAlternateToldOfOneBeforeStepsDown", CM_R, "hostA hostB", "hostB", true, "hostA", "hostA",
                   "hostA", true, 1, "Switching central manager to hostA"},
        NoticeCase{"AnAlternateToldOfOneAfterIgnoresIt", CM_R, "hostA hostB hostC", "hostB", true, "hostC", "hostC",
                   "", false, 0, "Received CM_NOTIFY. CM machine = hostC"},
        NoticeCase{"AnAlternateToldOfAHostOffTheListRecordsIt", CM_R, "hostA hostB", "hostB", true, "hostC", "hostC",
                   "hostC", false, 1, "Switching central manager to hostC"},
        NoticeCase{"ThePrimaryIgnoresIt", CM_R, "hostA hostB", "hostA", false, "hostB", "hostB", "", false, 0,
                   "Received CM_NOTIFY. CM machine = hostB"},
        NoticeCase{"AMasterOnNoListRecordsAndPassesItOn", CM_R, "hostA hostB", "hostC", false, "hostB", "hostB",
                   "hostB", false, 1, "Switching central manager to hostB"},
        NoticeCase{"AnUnreadableNameChangesNothing", CM_R, "hostA hostB", "hostC", false, "hostB", nullptr, "", false,
                   0, "CM_NOTIFY: Cannot receive central manager name."},
        NoticeCase{"AResourceManagerNoticeIsRecorded", RESD_R, "hostA hostB", "hostC", false, "hostB", "hostB",
                   "hostB", false, 1, "RESD_NOTIFY: Received new resource manager: hostB"},
        NoticeCase{"FromTheOwnResourceManager", RESD_R, "hostA hostB", "hostB", false, "hostB", nullptr, "", false,
                   1, "Notification received from local RESD. Forwarding notifications to the cluster."},
        NoticeCase{"ARegionManagerNoticeIsNotPassedOn", REGMGR_R, "hostA hostB", "hostC", false, "hostB", "hostB",
                   "hostB", false, 1, "REGMGR_NOTIFY: Received new region manager: hostB"},
        NoticeCase{"AnActiveRegionAlternateStepsDown", REGMGR_R, "hostA hostB", "hostB", true, "hostA", "hostA",
                   "hostA", true, 1, "Received REGMGR_NOTIFY from machine = hostA"},
        NoticeCase{"ANamedHostNoRegionManagerHereIsRefused", REGMGR_R, "hostA hostB", "hostA", false, "hostB",
                   "hostC", "", false, 0, "BAD_REGMGR_NOTIFY: Received a bad region manager notify from machine hostC"},
        NoticeCase{"TheOwnRegionManagerOfAHostThatCannotBeOneIsRefused", REGMGR_R, "hostA hostB", "hostC", false,
                   "hostC", nullptr, "", false, 0, "But local machine cannot be the region manager"},
        NoticeCase{"FromTheOwnRegionManager", REGMGR_R, "hostA hostB", "hostA", false, "hostA", nullptr, "", false,
                   1, "REGMGR_NOTIFY: Notification received from local RegMgr."}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// A row with code 0 has to be of CM_R: the branch that checks for silence follows up with
// cm_request whatever the role is.
struct AnswerCase {
    const char* name;
    Role role;
    bool active;
    int code;  // the notice hostB receives, 0: none
};

class RequestAnswerTest : public ManagerRoleTest, public ::testing::WithParamInterface<AnswerCase> {};

// The active master answers a request with an ordinary notice of the
// manager it knows; a stand-by does not answer.
TEST_P(RequestAnswerTest, TheActiveMasterAnswersWithItsManager) {
    const AnswerCase& c = GetParam();
    const ManagerRole& r = *ROLES[c.role];
    listFor(c.role, "hostA hostB");
    FakePeer b(block, "hostB");
    ASSERT_TRUE(b.listen(MASTER_STREAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    master().*r.state = c.active ? 2 : 1;
    master().*r.last_known = "hostA";
    underReadLock([&] {
        char sender[] = "hostB";
        switch (c.role) {
            case CM_R: master().cm_request(sender); break;
            case RESD_R: master().resd_request(sender); break;
            case REGMGR_R: master().regmgr_request(sender); break;
        }
    });
    if (c.code == 0) {
        // Nothing to wait for: the answer to a later request, on the same
        // queue, comes alone.
        master().*r.state = 2;
        // hostC differs from the hostA set above, so the name tells which request was answered.
        // Had the stand-by answered too, hostB would hold two notices, hostA and then hostC, and
        // the count of 1 would fail.
        master().*r.last_known = "hostC";
        underReadLock([&] { master().cm_request(const_cast<char*>("hostB")); });
        ASSERT_TRUE(waitUntil([&] { return !notices(b).empty() && bodyString(notices(b).back()) == "hostC"; }, 20000));
        EXPECT_EQ(1u, notices(b).size());
        return;
    }
    ASSERT_TRUE(b.waitForReceived(1, 20000));
    std::vector<Received> got = notices(b);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.code, got[0].code);
    EXPECT_EQ("hostA", bodyString(got[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestAnswerTest,
    ::testing::Values(AnswerCase{"CentralManager", CM_R, true, CMnotifyCmd},
                      AnswerCase{"ResourceManager", RESD_R, true, RESDnotifyCmd},
                      AnswerCase{"RegionManager", REGMGR_R, true, RegMgrNotifyCmd},
                      AnswerCase{"AStandByDoesNotAnswer", CM_R, false, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

class NoticeRetryTest : public ManagerRoleTest {};

// A failed notice is tried once more, and not at all while the master
// shuts down.
TEST_F(NoticeRetryTest, OnceMoreAndNotDuringShutdown) {
    // The argument counts the failed attempts: 1 gives the one retry, 2 takes the notice off the
    // queue.
    CMnotifyStreamCommandOut first(string("hostA"));
    EXPECT_EQ(OutboundTransAction::RETRY, first.reInit(1));
    EXPECT_EQ(OutboundTransAction::DEQUEUE, first.reInit(2));
    // The same argument, 1, gave RETRY above, so DEQUEUE here comes from the shutdown state.
    RegMgrnotifyStreamCommandOut stopping(string("hostA"));
    master().shutting_down_state = Master::SHUTDOWN_ACTIVE;
    CapturedDefault captured(D_ALWAYS);
    EXPECT_EQ(OutboundTransAction::DEQUEUE, stopping.reInit(1));
    // Set back at once, so that teardown does not meet a master in shutdown. The check before it
    // is an EXPECT, which lets the test get here even when it fails.
    master().shutting_down_state = Master::SHUTDOWN_NOT_ACTIVE;
    EXPECT_EQ(1, captured.log().count("Shutdown in progress, transaction will not be retried.")) << captured.log().all();
}

}  // namespace
}  // namespace qvharness
