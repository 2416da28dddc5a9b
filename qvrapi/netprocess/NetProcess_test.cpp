// The process framework: a daemon run as a child process (the test tool
// qv_netprocess_testd) for the start-up order, SIGHUP and SIGTERM; a
// single-threaded process in this process for its hooks and its return.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>

#include "../queue/WireTestSupport.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/QvSingleNetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/RouteWord.h"
#include "thread/SemaphoreConfig.h"

using namespace wiretest;

namespace {

const int HOLD_CODE = 4;

class LogFileReader {
public:
    explicit LogFileReader(const std::string& p) : path(p) {}
    std::vector<std::string> lines() {
        std::vector<std::string> all;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) all.push_back(line);
        return all;
    }
    // The index of the first line holding `text`, -1 when none.
    int find(const std::string& text) {
        std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].find(text) != std::string::npos) return (int)i;
        return -1;
    }
    bool waitFor(const std::string& text, int ms = 10000) {
        return wiretest::waitFor([&] { return find(text) >= 0; }, ms);
    }
    std::string path;
};

// A client of hostB writing the framework header itself.
class Client {
public:
    Client() : socket(AF_INET, SOCK_STREAM) {}
    bool connect(const struct sockaddr_in& from, const struct sockaddr_in& to) {
        if (socket.bind(reinterpret_cast<const struct sockaddr*>(&from), sizeof(from)) != 0)
            return false;
        if (socket.connect(reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) != 0)
            return false;
        stream.reset(new QvStream(socket.fileDesc(), XDR_ENCODE));
        return true;
    }
    bool send(int code, int value) {
        if (!stream) return false;
        TransactionHeader header(routeWord(QV_XactSchedd, QV_XactCM, code), "hostB");
        stream->encode();
        int v = value;
        return header.encode(*stream) && stream->route(v) && stream->endofrecord(TRUE);
    }
    int ack() {
        if (!stream) return -1;
        stream->decode();
        int v = -1;
        if (!stream->route(v) || !stream->skiprecord()) return -1;
        return v;
    }
    bool closedByPeer() {
        char byte;
        return read(socket.descriptor(), &byte, 1) == 0;
    }
    QvSocket socket;
    std::unique_ptr<QvStream> stream;
};

class NetProcessTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        dir = "/tmp/qv_netprocess_test_" + std::to_string(getpid()) + "_" + std::to_string(port);
        mkdir(dir.c_str(), 0700);
        map = dir + "/hosts";
        std::ofstream(map) << address(1) << " hostA\n" << address(2) << " hostB\n";
        log.reset(new LogFileReader(dir + "/testd.log"));
    }
    void TearDown() override {
        // Only the child this test started, by its pid.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        unlink(map.c_str());
        unlink(log->path.c_str());
        unlink((log->path + ".release").c_str());
        rmdir(dir.c_str());
        WireTest::TearDown();
    }
    void startDaemon() {
        std::vector<std::string> args = {QV_TESTD,
                                         "hostA",
                                         map,
                                         std::to_string(port),
                                         log->path,
                                         "hostB",
                                         std::to_string(port + 1)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The daemon never outlives the test, even one that crashed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_TRUE(log->waitFor("TESTD started")) << "the daemon did not start";
        ASSERT_TRUE(log->waitFor("TESTD listening rc=0")) << "the daemon does not listen";
    }
    std::unique_ptr<Client> client() {
        std::unique_ptr<Client> c(new Client);
        EXPECT_TRUE(c->connect(inet(2), inet(1, port)));
        return c;
    }
    // Waits for the child's end; its exit status, or -1 when it did not end.
    int waitExit(int ms) {
        int status = 0;
        bool ended = wiretest::waitFor(
            [&] { return waitpid(child, &status, WNOHANG) == child; }, ms);
        if (!ended) return -1;
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    std::string dir, map;
    std::unique_ptr<LogFileReader> log;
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
    ASSERT_TRUE(c->send(PING_CODE, 1));
    EXPECT_EQ(2, c->ack());
}

// SIGHUP's write lock waits for a running transaction, but not for an open
// idle connection.
TEST_F(NetProcessTest, SighupWaitsForRunningTransactionsNotIdleConnections) {
    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, 1));
    ASSERT_EQ(2, idle->ack());
    auto busy = client();
    ASSERT_TRUE(busy->send(HOLD_CODE, 5));
    ASSERT_TRUE(log->waitFor("TESTD hold start"));

    ASSERT_EQ(0, kill(child, SIGHUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(log->find("TESTD init_params pass 2"), 0) << "reconfigured while a transaction ran";
    std::ofstream(log->path + ".release") << "go\n";
    EXPECT_EQ(6, busy->ack());
    ASSERT_TRUE(log->waitFor("TESTD init_params pass 2"));
    EXPECT_LT(log->find("TESTD hold end"), log->find("TESTD init_params pass 2"));

    // Only the idle connection is open now: the next one goes through.
    ASSERT_EQ(0, kill(child, SIGHUP));
    ASSERT_TRUE(log->waitFor("TESTD init_params pass 3"));
    ASSERT_TRUE(idle->send(PING_CODE, 7));
    EXPECT_EQ(8, idle->ack()) << "the idle connection still serves";
}

// SIGTERM: the shutdown notice is delivered to the collector (the queue needs
// no configuration lock), open connections end, and the process exits 0.
TEST_F(NetProcessTest, SigtermEndsTheProcessCleanly) {
    QvSocket collector(AF_INET, SOCK_STREAM);
    struct sockaddr_in at = inet(2, port + 1);
    ASSERT_EQ(0, collector.bind(reinterpret_cast<struct sockaddr*>(&at), sizeof(at)));
    ASSERT_EQ(0, collector.listen(4));
    std::atomic<int> noticeCode{-1};
    std::thread fakeCollector([&] {
        struct pollfd p = {collector.descriptor(), POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        std::unique_ptr<QvSocket> peer(collector.accept(nullptr, nullptr));
        if (!peer) return;
        QvStream in(peer->fileDesc(), XDR_DECODE);
        TransactionHeader header;
        if (header.decode(in) == TransactionHeader::HEADER_OK)
            noticeCode = routeCode(header.route_word);
    });

    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, 1));
    ASSERT_EQ(2, idle->ack());
    ASSERT_EQ(0, kill(child, SIGTERM));
    EXPECT_EQ(0, waitExit(10000));
    fakeCollector.join();
    EXPECT_EQ(24, noticeCode.load());
    EXPECT_GE(log->find("SIGTERM occurred, exiting."), 0);
    EXPECT_GE(log->find("TESTD notice sent, status 1"), 0);
    EXPECT_GE(log->find("Exiting with status 0"), 0);
    EXPECT_TRUE(idle->closedByPeer());
}

// A notice whose collector is away does not hold the shutdown: one attempt,
// then the process ends.
TEST_F(NetProcessTest, SigtermWithTheCollectorAway) {
    startDaemon();
    ASSERT_EQ(0, kill(child, SIGTERM));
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
