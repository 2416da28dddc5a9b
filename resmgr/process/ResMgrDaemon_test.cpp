// Quivr_resource_mgr as a real process on loopback, its master played by a
// fake peer: start-up, the notice to the master, reconfiguration, the
// signals and a failed start.
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "ResMgrDaemonTest.h"

namespace qvharness {
namespace {

class ResMgrStartUpTest : public ResMgrDaemonTest {};

TEST_F(ResMgrStartUpTest, ServesOnItsPortAndTellsItsMasterOnce) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(master.waitForReceived(1, 10000)) << log.text();
    // A retry would come within the retry pause (20 ms): none does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::vector<int>{RESDnotifyCmd}, codes(master));
    for (const Received& r : master.journal()) {
        if (r.code != RESDnotifyCmd) continue;
        EXPECT_EQ(12, r.origin);
        EXPECT_EQ(9, r.destination);
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_EQ(0, LogWatch(errors()).count("SPOOL is not set"));
}

TEST_F(ResMgrStartUpTest, TheNoticeWaitsForAMasterThatRefusedAtFirst) {
    master_first = false;
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The queue tries every 20 ms: it has failed a few times by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(codes(master).empty());
    ASSERT_TRUE(master.listen(MASTER_PORT));
    ASSERT_TRUE(master.waitForReceived(1, 15000)) << log.text();
    EXPECT_EQ(std::vector<int>{RESDnotifyCmd}, codes(master));
}

TEST_F(ResMgrStartUpTest, APortAlreadyTakenEndsItWithStatusOneAndNoNotice) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    int on = 1;
    setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(RESMGR_STREAM_PORT);
    ASSERT_EQ(1, inet_pton(AF_INET, address().c_str(), &at.sin_addr));
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, ::listen(taken, 1));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(1, exitStatus());
    close(taken);
    EXPECT_GE(log.find("The stream listener cannot open port 9618"), 0) << log.text();
    EXPECT_GE(log.find("Exiting with status 1."), 0) << log.text();
    EXPECT_TRUE(codes(master).empty());
}

class ResMgrReconfigTest : public ResMgrDaemonTest {};

// A peer that stops inside a query's body keeps a transaction waiting
// far past these bounds: the reread and the stop go on without it.
TEST_F(ResMgrReconfigTest, APeerStalledInsideAQueryHoldsUpNeitherTheRereadNorTheStop) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "300");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(master.waitForReceived(1, 10000));
    FakePeer stalled(block, "hostB");
    ASSERT_TRUE(stalled.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(stalled.sendStalled(QueryMachinesCmd, Body().i32(1), 4096));
    // The transaction has started: it holds the configuration lock shared.
    const char* started = "Transaction QueryMachinesCmd (route word";
    ASSERT_TRUE(waitUntil([&] { return log.count(started) >= 1; }, 10000)) << log.text();
    config.set("MACHINE_UPDATE_INTERVAL", "7");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    EXPECT_TRUE(log.waitForLine("Machine Update Interval = 7", 30000)) << log.text();
    EXPECT_TRUE(stalled.closedByPeer(30000));
    FakePeer again(block, "hostB");
    ASSERT_TRUE(again.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(again.sendStalled(QueryMachinesCmd, Body().i32(1), 4096));
    ASSERT_TRUE(waitUntil([&] { return log.count(started) >= 2; }, 10000)) << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus(30000)) << log.text();
}

TEST_F(ResMgrReconfigTest, SighupRereadsTheIntervalAndKeepsServing) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(master.waitForReceived(1, 10000));
    config.set("MACHINE_UPDATE_INTERVAL", "7");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("Machine Update Interval = 7", 20000)) << log.text();
    EXPECT_GE(log.find("Killed by SIGHUP"), 0);
    EXPECT_LT(log.find("Killed by SIGHUP"), log.find("Re reading config file"));
    EXPECT_LT(log.find("Re reading config file"), log.find("Machine Update Interval = 7"));
    EXPECT_TRUE(portListening(address(), RESMGR_STREAM_PORT));
    FakePeer peer(block, "hostB");
    ASSERT_TRUE(peer.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(peer.sendEndOfTransmission());
    EXPECT_TRUE(peer.closedByPeer(5000));
}

struct SignalCase {
    int signal;
    const char* line;
};

class ResMgrSignalTest : public ResMgrDaemonTest,
                         public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ResMgrSignalTest, EachLogsItsLineAndEndsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(master.waitForReceived(1, 10000));
    ASSERT_TRUE(programs.signal(daemon, GetParam().signal));
    EXPECT_EQ(0, exitStatus());
    EXPECT_GE(log.find(GetParam().line), 0) << log.text();
    EXPECT_GE(log.find("Exiting with status 0."), 0) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Signals, ResMgrSignalTest,
                         ::testing::Values(SignalCase{SIGTERM, "Killed by SIGTERM"},
                                           SignalCase{SIGQUIT, "Killed by SIGQUIT"},
                                           SignalCase{SIGINT, "Killed by SIGINT"}));

// Who may send what: a daemon code is refused to a user before any body,
// a user code is served to one; a code without an entry yet is logged and
// skipped, and the connection goes on. Each code gets its line here as its
// transaction is built.
struct SenderCase {
    int code;
    bool as_user;  // sent by a thread running as nobody, else as root
    enum { NOT_ACCEPTED } outcome;
};

class ResMgrSenderClassTest : public ResMgrDaemonTest,
                              public ::testing::WithParamInterface<SenderCase> {};

TEST_P(ResMgrSenderClassTest, TheTableDecidesBeforeTheBody) {
    const SenderCase& c = GetParam();
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    ASSERT_NO_FATAL_FAILURE(startServing());
    auto exchange = [&] {
        FakePeer peer(block, "hostB");
        ASSERT_TRUE(peer.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(peer.send(c.code, Body().i32(1)));
        // The connection goes on: a second transaction on it is read too.
        ASSERT_TRUE(peer.send(c.code, Body().i32(2)));
        ASSERT_TRUE(peer.sendEndOfTransmission());
        EXPECT_TRUE(peer.closedByPeer(10000));
    };
    if (c.as_user) {
        // This thread alone plays the user: a raw call changes the calling
        // thread's ids only, and the saved id 0 takes it back.
        std::thread user([&] {
            ASSERT_EQ(0, syscall(SYS_setresuid, nobody->pw_uid, nobody->pw_uid, 0));
            exchange();
            syscall(SYS_setresuid, 0, 0, 0);
        });
        user.join();
    } else {
        exchange();
    }
    std::string line = "Transaction " + std::to_string(c.code) + " (";
    ASSERT_TRUE(log.waitForLine(line, 10000)) << log.text();
    EXPECT_GE(log.find("is not accepted by this program; its record is skipped."), 0);
    // Said once per code.
    EXPECT_EQ(1, log.count(line));
    EXPECT_TRUE(portListening(address(), RESMGR_STREAM_PORT));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ResMgrSenderClassTest,
    ::testing::Values(SenderCase{QueryJobMediumCmd, false, SenderCase::NOT_ACCEPTED},
                      SenderCase{JobStatusCmd, true, SenderCase::NOT_ACCEPTED}),
    [](const ::testing::TestParamInfo<SenderCase>& info) {
        return "Code" + std::to_string(info.param.code);
    });

}  // namespace
}  // namespace qvharness
