// Quivr_master itself passing a protocol reset (36) on to the daemons of its
// machine: stand-in daemons run in its slots, and loopback peers at their
// ports journal what reaches them.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "MasterRunTest.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"
#include "fwork/DaemonNames.h"

namespace qvharness {
namespace {

struct ResetCase {
    const char* name;
    bool resource_manager_here;  // the resource manager slot is filled too
};

class ProtocolResetTest : public MasterRunTest, public ::testing::WithParamInterface<ResetCase> {
protected:
    // Every daemon that started has journaled its start.
    bool started(const std::string& program) {
        return readWhole(tree.root() + "/communication/" + program + ".journal").find("start pid") !=
               std::string::npos;
    }
    // The resets a peer received, each checked for its body: the host name
    // "hostC" (XDR string) and the version 220.
    int resetsAt(const FakePeer& peer) {
        int n = 0;
        for (const Received& r : peer.journal()) {
            if (r.code != ProtocolResetCmd) continue;
            n++;
            EXPECT_EQ(4u, r.body.size());
            EXPECT_EQ(5, r.bodyInt(0));
            EXPECT_EQ(220, r.bodyInt(3));
            EXPECT_EQ(9, r.origin);
        }
        return n;
    }
};

TEST_P(ProtocolResetTest, EachLocalDaemonGetsItsOwnReset) {
    const ResetCase& c = GetParam();
    // hostA is the primary central manager (and maybe resource manager):
    // its master runs them in their slots.
    config.set("CENTRAL_MANAGER_LIST", "hostA");
    config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
    for (const char* kind : {"CENTRAL_MANAGER", "RESOURCE_MGR"}) {
        config.set(kind, QV_FAKE_DAEMON);
        config.set(std::string(kind) + "_LOG", tree.root() + "/communication/" + kind + ".log");
    }
    if (c.resource_manager_here) config.set("RESOURCE_MGR_LIST", "hostA");
    block.addHost("hostC");
    FakePeer cm(block, "hostA"), startd(block, "hostA"), schedd(block, "hostA"), resd(block, "hostA");
    pid_t pid = startServing();
    // The daemons' ports are taken only now: the start-up checks want them
    // free.
    ASSERT_TRUE(cm.listen(9614));
    ASSERT_TRUE(startd.listen(9611));
    ASSERT_TRUE(schedd.listen(9605));
    ASSERT_TRUE(resd.listen(9618));
    ASSERT_TRUE(waitUntil([&] {
        return started(cmName) && started(startdName) && started(scheddName) &&
               (!c.resource_manager_here || started(resdName));
    }, 20000)) << allText();

    FakePeer sender(block, "hostA");
    ASSERT_TRUE(sender.connect(address(), MASTER_STREAM_PORT));
    ASSERT_TRUE(sender.send(ProtocolResetCmd, Body().str("hostC").i32(220)));
    // No acknowledgement: the next transaction on the connection is read.
    ASSERT_TRUE(sender.sendEndOfTransmission());

    int expected_resd = c.resource_manager_here ? 1 : 0;
    EXPECT_TRUE(waitUntil([&] {
        return cm.receivedCount() >= 1 && startd.receivedCount() >= 1 && schedd.receivedCount() >= 1 &&
               resd.receivedCount() >= (size_t)expected_resd;
    }, 20000)) << allText();
    EXPECT_EQ(1, resetsAt(cm));
    EXPECT_EQ(1, resetsAt(startd));
    EXPECT_EQ(1, resetsAt(schedd));
    EXPECT_EQ(expected_resd, resetsAt(resd));
    EXPECT_EQ(1, log.count("@@@ ProtocolReset")) << allText();
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

INSTANTIATE_TEST_SUITE_P(Slots, ProtocolResetTest,
                         ::testing::Values(ResetCase{"CentralManagerStartdSchedd", false},
                                           ResetCase{"ResourceManagerToo", true}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
