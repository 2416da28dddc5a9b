// Who may reach a waiting starter: its socket file takes any local user,
// so the command table's sender classes and the user entries' owner check
// decide; a code outside the table reaches no handler.
#include <sys/stat.h>

#include <string>

#include "FakePeer.h"
#include "LogWatch.h"
#include "SendersByUser.h"
#include "StarterTest.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

TEST_F(StarterTest, SendersOfTheWrongClassAreRefusedBeforeAnyBody) {
    // The ordinary user must reach the socket for the test to mean anything.
    ASSERT_EQ(0, chmod(comm.c_str(), 0755));
    ASSERT_TRUE(fakes.start(HOST));
    pid_t pid = runStarter({"-p", "231"});
    ASSERT_EQ(pid, waitForOffer(pid)) << shown(pid);

    runAs(ORDINARY_USER, [&] {
        FakePeer user(block, "hostA");
        ASSERT_TRUE(user.connectUnix(socketOf(pid)));
        // Daemon entries: the ping, the step's arrival, a signal order.
        for (int code : {75, 128, 219}) ASSERT_TRUE(user.send(code, Body().i32(1))) << code;
        // User entries: the class passes, the body asks for the step's
        // owner, and there is no step yet.
        ASSERT_TRUE(user.send(242, Body().str("x")));
        ASSERT_TRUE(user.send(87, Body().str("x")));
        ASSERT_TRUE(user.sendEndOfTransmission());
        EXPECT_TRUE(user.closedByPeer());
    });
    LogWatch log(logOf(pid));
    for (const char* name : {"75 (PingCmd)", "128 (JobStepCmd)", "219 (SignalJobCmd)"})
        EXPECT_EQ(1, log.count(std::string("Transaction ") + name + " from user nobody on " + HOST +
                               " refused: it takes a daemon sender."))
            << name << "\n" << log.text();
    EXPECT_EQ(2, log.count("from uid 65534 refused: not the step's owner.")) << log.text();
    EXPECT_EQ(0, log.count("NOT IMPLEMENTED")) << "no body ran";
    EXPECT_EQ(0, log.count("@@@ Ping"));

    FakePeer daemon(block, "hostA");
    ASSERT_TRUE(daemon.connectUnix(socketOf(pid)));
    ASSERT_TRUE(daemon.send(75));
    EXPECT_EQ(1, daemon.ack()) << "a daemon's ping is answered";
    ASSERT_TRUE(daemon.send(63, Body().str("hostA.1.0")));
    ASSERT_TRUE(daemon.send(75));
    EXPECT_EQ(1, daemon.ack()) << "the connection goes on after a code outside the table";
    EXPECT_EQ(1, log.count("Transaction 63 (JobStatusCmd) from " + std::string(HOST) +
                           " is not accepted by this program"))
        << log.text();
    EXPECT_TRUE(programs.signal(pid, SIGQUIT));
    EXPECT_EQ(0, waitExit(pid));
}

}  // namespace
