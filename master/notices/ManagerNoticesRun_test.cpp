// Real masters and their notices: one on no list of the role takes a
// notice only from a daemon's connection and records it; a take-over and
// the primary's return reach every master and its job-queue daemon; and the
// active resource manager's master hands out the public job-queue daemon
// hosts in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "failover/MasterCluster.h"
#include "NoticeJournal.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"
#include "fwork/DaemonNames.h"
#include "support/WaitUntil.h"
#include "sdo/Element.h"
#include "util/ManagerRecordFiles.h"

namespace qvharness {
namespace {

const int SCHEDD_STREAM_PORT = 9605;
const int RESOURCE_MANAGER_STREAM_PORT = 9618;

class NoticeRunTest : public MasterCluster {
protected:
    // 15 to hostA's master from an ordinary user: the names of the answer's
    // array, in order.
    std::string askScheddList() {
        std::string order;
        runAs(ORDINARY_USER, [&] {
            FakePeer user(block, "hostB");
            ASSERT_TRUE(user.connect(block.addressOf("hostA"), MASTER_STREAM_PORT));
            ASSERT_TRUE(user.send(GetScheddListTx));
            std::vector<unsigned> words;
            ASSERT_TRUE(user.readRecord(words));
            std::string bytes;
            for (unsigned w : words)
                for (int k = 3; k >= 0; k--) bytes += (char)((w >> (8 * k)) & 0xff);
            for (size_t at = bytes.find("host"); at != std::string::npos; at = bytes.find("host", at + 1))
                order += bytes.substr(at, 5) + " ";
        });
        return order;
    }
};

TEST_F(NoticeRunTest, OnlyADaemonsNoticeIsRecorded) {
    config.set("CENTRAL_MANAGER_LIST", "hostA hostB");
    startMaster("hostC");
    std::string c = block.addressOf("hostC");
    auto notice = [&](Who who) {
        runAs(who, [&] {
            FakePeer sender(block, "hostB");
            ASSERT_TRUE(sender.connect(c, MASTER_STREAM_PORT));
            ASSERT_TRUE(sender.send(CMnotifyCmd, Body().str("hostB")));
            ASSERT_TRUE(sender.sendEndOfTransmission());
            EXPECT_TRUE(sender.closedByPeer(20000));
        });
    };
    const std::string received = "CM_NOTIFY: Received new central manager: hostB";
    notice(ORDINARY_USER);
    EXPECT_EQ(std::string::npos, logText("hostC").find(received)) << logText("hostC");
    EXPECT_NE(std::string::npos, logText("hostC").find("refused: it takes a")) << logText("hostC");

    notice(DAEMON_USER);
    ASSERT_TRUE(waitUntil([&] { return logText("hostC").find("Switching central manager to hostB") != std::string::npos; },
                          20000))
        << logText("hostC");
    EXPECT_NE(std::string::npos, logText("hostC").find(received));
    EXPECT_EQ(0u, readWhole(logOf("hostC", CM_RECORD_FILE)).find("hostB"));
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The notices of `code` a peer journaled and the names they carry.
std::vector<std::string> namesNoticed(FakePeer& peer, int code) {
    std::vector<std::string> names;
    for (const Received& r : notices(peer))
        if (r.code == code) names.push_back(bodyString(r));
    return names;
}

TEST_F(NoticeRunTest, TheReturningPrimaryIsRecordedEverywhereAndTheAlternateStepsDown) {
    // hostC's job-queue daemon is played by a peer at its port.
    config.setMachineLines("hostC", {"schedd_runs_here = true"});
    // hostA is silent: hostB takes over; hostC, started then, follows it.
    startMaster("hostB");
    ASSERT_TRUE(waitUntil([&] { return journalOf("hostB", cmName).find("start pid") != std::string::npos; }, 30000))
        << logText("hostB");
    startMaster("hostC");
    FakePeer c_schedd(block, "hostC");
    ASSERT_TRUE(c_schedd.listen(SCHEDD_STREAM_PORT));
    // hostB's new central manager tells its master (a daemon's connection
    // from hostB itself).
    {
        FakePeer cm(block, "hostB");
        ASSERT_TRUE(cm.connect(block.addressOf("hostB"), MASTER_STREAM_PORT));
        ASSERT_TRUE(cm.send(CMnotifyCmd));
        ASSERT_TRUE(cm.sendEndOfTransmission());
        EXPECT_TRUE(cm.closedByPeer(20000));
    }
    ASSERT_TRUE(waitUntil([&] { return recordedCM("hostC") == "hostB"; }, 20000)) << logText("hostC");
    ASSERT_TRUE(waitUntil([&] { return !namesNoticed(c_schedd, CMnotifyCmd).empty(); }, 20000)) << logText("hostC");
    EXPECT_EQ("hostB", namesNoticed(c_schedd, CMnotifyCmd).back());

    // hostA's master comes back: its heartbeats reach the others, hostB
    // gives the role up and tells hostA, and both record hostA; so does
    // the job-queue daemon of hostC learn it.
    // Only once hostC has checked and found hostA silent does a heartbeat
    // of hostA's count as its return there.
    ASSERT_TRUE(waitUntil([&] { return count(logText("hostC"), "Checking for heartbeat.") > 0; }, 30000))
        << logText("hostC");
    startMaster("hostA");
    ASSERT_TRUE(waitUntil([&] { return recordedCM("hostB") == "hostA" && recordedCM("hostC") == "hostA"; }, 30000))
        << logText("hostB") << logText("hostC");
    EXPECT_NE(std::string::npos, logText("hostB").find("Alternate central manager hostB will return to stand-by state"));
    EXPECT_TRUE(waitUntil([&] { return journalOf("hostB", cmName).find("signal 15") != std::string::npos; }, 20000))
        << journalOf("hostB", cmName);
    EXPECT_NE(std::string::npos, logText("hostA").find("Received CM_retiring from machine = hostB")) << logText("hostA");
    ASSERT_TRUE(waitUntil([&] { return namesNoticed(c_schedd, CMnotifyCmd).back() == "hostA"; }, 20000))
        << logText("hostC");
    EXPECT_EQ(0, count(logText("hostC"), "will become an active central manager"));
}

TEST_F(NoticeRunTest, TheActiveResourceManagersMasterHandsOutThePublicHostsInTurn) {
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("RESOURCE_MGR", QV_FAKE_DAEMON);
    config.set("RESOURCE_MGR_LOG", tree.root() + "/communication/RESOURCE_MGR.log");
    config.setMachineLines("hostA", {"schedd_host = true"});
    config.setMachineLines("hostC", {"schedd_host = true"});
    startMaster("hostA");
    // The resource manager is played by a peer at its port; the master asks
    // it at once and again after 10 s.
    FakePeer resmgr(block, "hostA");
    resmgr.answer(GetActiveScheddsCmd, FakePeer::Reply::custom([](QvStream& stream, const Received&) {
        for (const char* n : {"hostA", "hostB", "hostC"}) {
            Element* e = Element::allocate_string(n);
            bool ok = stream.route(e);
            e->deallocate();
            if (!ok) return false;
        }
        Element* end = Element::allocate_int(0);
        bool ok = stream.route(end);
        end->deallocate();
        return ok && stream.endofrecord(TRUE);
    }));
    ASSERT_TRUE(resmgr.listen(RESOURCE_MANAGER_STREAM_PORT));
    ASSERT_TRUE(waitUntil([&] { return logText("hostA").find("Received 3 active schedds") != std::string::npos; },
                          30000))
        << logText("hostA");
    // Two ordinary users ask in turn.
    EXPECT_EQ("hostA hostC ", askScheddList());
    EXPECT_EQ("hostC hostA ", askScheddList());
}

TEST_F(NoticeRunTest, TheRealResourceManagersAnswerIsReadToItsEnd) {
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("RESOURCE_MGR", QV_RESOURCE_MGR);
    config.set("RESOURCE_MGR_LOG", tree.log() + "/resmgr.log");
    config.set("SPOOL", tree.spool());
    config.setMachineLines("hostA", {"schedd_host = true"});
    config.setMachineLines("hostC", {"schedd_host = true"});
    startMaster("hostA");
    // The real resource manager names only the daemons it has heard from,
    // none here: its answer is read to its end, and the list stays empty.
    const std::string ended = "Transaction GetActiveScheddsCmd (route word 0x9c00000e) ended, status 1.";
    ASSERT_TRUE(waitUntil([&] { return logText("hostA").find(ended) != std::string::npos; }, 60000))
        << logText("hostA") << readWhole(logOf("hostA", "resmgr.log"));
    std::string log = logText("hostA");
    EXPECT_NE(std::string::npos, log.find("Requesting list of active schedds from central manager.")) << log;
    EXPECT_EQ(std::string::npos, log.find("Unable to receive active schedd name")) << log;
    EXPECT_EQ("", askScheddList());
}

}  // namespace
}  // namespace qvharness
