// The process framework: a daemon run as a child process (the test tool
// qv_netprocess_testd) for the start-up order, SIGHUP and SIGTERM; a
// single-threaded process in this process for its hooks and its return.
#include <signal.h>

#include <fstream>
#include <memory>

#include "../queue/WireTestSupport.h"
#include "ChildPrograms.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "TestTree.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/QvSingleNetProcess.h"
#include "thread/SemaphoreConfig.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::ChildPrograms;
using qvharness::FakePeer;
using qvharness::LogWatch;
using qvharness::TestTree;

namespace {

const int HOLD_CODE = 4;

class NetProcessTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        tree.reset(new TestTree(qvharness::LoopbackBlock::currentTestName()));
        ASSERT_TRUE(tree->ok());
        map = tree->path("hosts");
        ASSERT_TRUE(loopback->writeHostMap(map));
        log.reset(new LogWatch(tree->log() + "/testd.log"));
    }
    void TearDown() override {
        // Only the child this test started, by its pid; then its files.
        programs.stopAll();
        tree.reset();
        WireTest::TearDown();
    }
    void startDaemon() {
        child = programs.start({QV_TESTD, "hostA", map, std::to_string(port), log->path, "hostB",
                                std::to_string(port + 1)});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(log->waitForLine("TESTD started")) << "the daemon did not start";
        ASSERT_TRUE(log->waitForLine("TESTD listening rc=0")) << "the daemon does not listen";
    }
    std::unique_ptr<FakePeer> client() {
        std::unique_ptr<FakePeer> c(new FakePeer(*loopback, "hostB"));
        EXPECT_TRUE(c->connect(address(1), port));
        return c;
    }
    // Waits for the child's end; its exit status, or -1 when it did not end.
    int waitExit(int ms) {
        int status = programs.wait(child, ms);
        if (status != ChildPrograms::STILL_RUNNING) child = -1;
        return status;
    }

    std::unique_ptr<TestTree> tree;
    std::string map;
    std::unique_ptr<LogWatch> log;
    ChildPrograms programs;
    pid_t child = -1;
};

// main runs the hooks in order, each with the main thread's shared hold on
// the configuration lock.
TEST_F(NetProcessTest, StartUpRunsTheHooksInOrderHoldingTheConfigurationLock) {
    startDaemon();
    EXPECT_GE(log->find("TESTD hooks: initialize:1 config:1 init_params:1 init_printer:1 "
                        "init_userid:1 set_sigs:1 startThreads:1"),
              0);
    auto c = client();
    ASSERT_TRUE(c->send(PING_CODE, Body().i32(1)));
    EXPECT_EQ(2, c->ack());
}

// SIGHUP's write lock waits for a running transaction, but not for an open
// idle connection.
TEST_F(NetProcessTest, SighupWaitsForRunningTransactionsNotIdleConnections) {
    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, Body().i32(1)));
    ASSERT_EQ(2, idle->ack());
    auto busy = client();
    ASSERT_TRUE(busy->send(HOLD_CODE, Body().i32(5)));
    ASSERT_TRUE(log->waitForLine("TESTD hold start"));

    ASSERT_TRUE(programs.signal(child, SIGHUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(log->find("TESTD init_params pass 2"), 0) << "reconfigured while a transaction ran";
    std::ofstream(log->path + ".release") << "go\n";
    EXPECT_EQ(6, busy->ack());
    ASSERT_TRUE(log->waitForLine("TESTD init_params pass 2"));
    EXPECT_LT(log->find("TESTD hold end"), log->find("TESTD init_params pass 2"));

    // Only the idle connection is open now: the next one goes through.
    ASSERT_TRUE(programs.signal(child, SIGHUP));
    ASSERT_TRUE(log->waitForLine("TESTD init_params pass 3"));
    ASSERT_TRUE(idle->send(PING_CODE, Body().i32(7)));
    EXPECT_EQ(8, idle->ack()) << "the idle connection still serves";
}

// SIGTERM: the shutdown notice is delivered to the collector (the queue needs
// no configuration lock), open connections end, and the process exits 0.
TEST_F(NetProcessTest, SigtermEndsTheProcessCleanly) {
    FakePeer collector(*loopback, "hostB");
    ASSERT_TRUE(collector.listen(port + 1));

    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, Body().i32(1)));
    ASSERT_EQ(2, idle->ack());
    ASSERT_TRUE(programs.signal(child, SIGTERM));
    EXPECT_EQ(0, waitExit(10000));
    ASSERT_TRUE(collector.waitForReceived(1));
    EXPECT_EQ(24, collector.journal()[0].code);
    EXPECT_GE(log->find("SIGTERM occurred, exiting."), 0);
    EXPECT_GE(log->find("TESTD notice sent, status 1"), 0);
    EXPECT_GE(log->find("Exiting with status 0"), 0);
    EXPECT_TRUE(idle->closedByPeer());
}

// A notice whose collector is away does not hold the shutdown: one attempt,
// then the process ends.
TEST_F(NetProcessTest, SigtermWithTheCollectorAway) {
    startDaemon();
    ASSERT_TRUE(programs.signal(child, SIGTERM));
    EXPECT_EQ(0, waitExit(10000));
    EXPECT_GE(log->find("TESTD notice not delivered"), 0);
}

// A single-threaded process runs the same hooks in the same order and
// returns; its queues deliver in the caller.
struct SingleProcess : QvSingleNetProcess {
    int initialize(int argc, char** argv) override {
        note("initialize");
        return QvSingleNetProcess::initialize(argc, argv);
    }
    void config() override {
        note("config");
        QvSingleNetProcess::config();
    }
    void init_printer(int filedup) override {
        note("init_printer");
        QvSingleNetProcess::init_printer(filedup);
    }
    void init_userid() override {
        note("init_userid");
        QvSingleNetProcess::init_userid();
    }
    void set_sigs() override { note("set_sigs"); }
    void startThreads() override { note("startThreads"); }
    string myHostName() override { return string("hostA"); }
    void note(const char* hook) {
        order.push_back(std::string(hook) + ":" +
                        std::to_string(SemaphoreConfig::theConfigLock().holdCount()));
    }
    std::vector<std::string> order;
};

TEST_F(NetProcessTest, SingleThreadedProcessRunsItsHooksAndReturns) {
    SingleProcess process;
    char name[] = "single";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(0, process.main(1, argv));
    EXPECT_EQ((std::vector<std::string>{"initialize:1", "config:1", "init_printer:1",
                                        "init_userid:1", "set_sigs:1", "startThreads:1"}),
              process.order);
    EXPECT_EQ(0, SemaphoreConfig::theConfigLock().holdCount());
    EXPECT_TRUE(MachineQueue::deliverInCaller());
    EXPECT_EQ(Machine::get_machine("hostA"), NetProcess::localMachine());
    EXPECT_EQ(process.realUid(), getuid());
}

// The managers' queues: nothing is queued while no manager is known (and
// what was handed over is released); once one is, transactions reach it and
// its name is the central manager's for the filter.
TEST_F(NetProcessTest, ManagerQueuesFollowTheCurrentCentralManager) {
    struct Process : QvNetProcess {
        int negotiatorPort() override { return test_port; }
        int queueRetryDelay() override { return 20; }
        int test_port = 0;
    } process;
    process.test_port = port;
    process.init_queues();
    EXPECT_EQ(0, process.queueNegotiator(new PingOut(1, &journal)));
    EXPECT_EQ(1, journal.destroyed);
    EXPECT_STREQ("", process.centralManagerName().c_str());

    InetListenInfo listener;
    listenAs(listener, 2);
    process.cmChange(string("hostB"));
    EXPECT_STREQ("hostB", process.centralManagerName().c_str());
    EXPECT_EQ(1, process.queueNegotiator(new PingOut(2, &journal)));
    process.drainNegotiator();
    EXPECT_EQ(std::vector<int>{2}, journal.values());
    EXPECT_EQ(0, process.queueResourceManager(new PingOut(3, &journal)));
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 3; }));
    ASSERT_TRUE(waitFor([&] { return !process.negotiatorQueue()->senderRunning(); }));
}

// The communication directory is set once from the configured value.
TEST_F(NetProcessTest, CommDirectoryTakesTheConfiguredValueOnce) {
    struct Process : QvNetProcess {
        string configuredCommDirectory() override {
            asked++;
            return string("/var/qv/comm");
        }
        int asked = 0;
    } process;
    EXPECT_STREQ("/var/qv/comm", process.commDirectory().c_str());
    EXPECT_STREQ("/var/qv/comm", process.commDirectory().c_str());
    EXPECT_EQ(1, process.asked);
}

// setMyEffectiveUid records the id as both the real and the effective one.
TEST_F(NetProcessTest, SetMyEffectiveUidRecordsBothIds) {
    QvNetProcess process;
    process.setMyEffectiveUid(4242);
    EXPECT_EQ(4242u, process.realUid());
    EXPECT_EQ(4242u, process.effectiveUid());
}

}  // namespace
