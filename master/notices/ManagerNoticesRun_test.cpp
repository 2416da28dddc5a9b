// A notice of a new manager to a real master on no list of the role: taken
// only from a daemon's connection, then recorded in the master's record
// file.
#include <gtest/gtest.h>

#include <string>

#include "FakePeer.h"
#include "failover/MasterCluster.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"
#include "fwork/DaemonNames.h"
#include "support/WaitUntil.h"
#include "util/ManagerRecordFiles.h"

namespace qvharness {
namespace {

class NoticeRunTest : public MasterCluster {};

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

}  // namespace
}  // namespace qvharness
