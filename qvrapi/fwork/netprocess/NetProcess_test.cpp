// The process framework: a daemon run as a child process (the test tool
// qv_netprocess_testd) on a generated configuration published in its
// segment, for the start-up order, the configured machine list, SIGHUP,
// the published values outliving changed files, and SIGTERM; processes in
// this process for the settings hooks, the reconfiguration call and a
// single-threaded process's hooks and return. Each test process publishes
// in an IPC namespace of its own (as root; skipped otherwise).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackWire.h"
#include "support/PrivateIpc.h"
#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "TestConfiguration.h"
#include "TestDaemonProcess.h"
#include "TestTree.h"
#include "config/Configuration.h"
#include "config/HostIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/ShmConfigurationReader.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/QvSingleNetProcess.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityMachinePolicy.h"
#include "thread/SemaphoreConfig.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::ChildPrograms;
using qvharness::ConfigSegments;
using qvharness::FakePeer;
using qvharness::LogWatch;
using qvharness::ProgramOptions;
using qvharness::TestConfiguration;
using qvharness::TestTree;

namespace {

const int HOLD_CODE = 4;

// For what needs no configuration (and so no root).
class NetProcessPlainTest : public WireTest {};
const int TESTD_PING = qvharness::TestDaemonProcess::PING;

// hostA (the daemon), hostB and hostC make the cluster; "stranger" is in the
// host map but on no machine list until a test puts it there.
class NetProcessTest : public WireTest {
protected:
    void SetUp() override {
        // Before any thread starts: threads share the namespace they start in.
        QV_NEED_PRIVATE_IPC();
        WireTest::SetUp();
        tree.reset(new TestTree(qvharness::LoopbackBlock::currentTestName()));
        ASSERT_TRUE(tree->ok());
        config.reset(new TestConfiguration(*loopback, tree->root(), 3));
        segments.reset(new ConfigSegments(*loopback, *config));
        // A process of this test that finds no current segment runs it.
        ShmConfigurationReader::setConfiguratorProgram(segments->configurator().c_str());
        loopback->addHost("stranger");
        log.reset(new LogWatch(tree->log() + "/testd.log"));
        config->set("MASTER_STREAM_PORT", std::to_string(port));
        config->set("COLLECTOR_STREAM_PORT", std::to_string(port + 1));
        config->set("TESTD_LOG", log->path);
        config->set("TESTD_DEBUG", "D_ALWAYS D_JOB");
        writeConfiguration();
    }
    void TearDown() override {
        // Only the child this test started, by its pid; then its files.
        programs.stopAll();
        unsetenv("QUIVR_CONFIG");
        SecurityMachinePolicy::clear();
        ShmConfigurationReader::setConfiguratorProgram(nullptr);
        segments.reset();
        tree.reset();
        clearPrivateIpc();
        WireTest::TearDown();
    }
    // Writes the files and publishes every machine's segment.
    void writeConfiguration() {
        std::string why;
        ASSERT_TRUE(segments->publish(&why)) << why;
    }
    // Writes the files only: the segments keep what was published.
    void writeFilesOnly() {
        std::string why;
        ASSERT_TRUE(segments->writeFiles(&why)) << why;
    }
    void startDaemon() {
        child = programs.start({QV_TESTD, "hostB"}, daemonOptions());
        ASSERT_GT(child, 0);
        ASSERT_TRUE(log->waitForLine("TESTD started")) << "the daemon did not start";
        ASSERT_TRUE(log->waitForLine("TESTD listening rc=0")) << "the daemon does not listen";
    }
    ProgramOptions daemonOptions() {
        return ProgramOptions{"", tree->log() + "/testd.err",
                              {segments->environment("hostA"),
                               "QV_TEST_CONFIGURATOR=" + segments->configurator()}};
    }
    std::unique_ptr<FakePeer> client(const std::string& host = "hostB") {
        std::unique_ptr<FakePeer> c(new FakePeer(*loopback, host));
        EXPECT_TRUE(c->connect(address(1), port));
        return c;
    }
    // A ping from `host` on a new connection: its acknowledgement, or NO_ACK.
    int pingFrom(const std::string& host, int value) {
        std::unique_ptr<FakePeer> c = client(host);
        if (!c->send(TESTD_PING, Body().i32(value))) return FakePeer::NO_ACK;
        return c->ack();
    }
    // Rewrites and republishes the configuration and has the daemon reread
    // it; waits for pass `pass` of init_params. A configuration that cannot
    // be published is written only: the daemon finds its segment out of
    // date and runs the configurator, which refuses it again.
    void reconfigure(int pass, bool publishes = true) {
        if (publishes)
            writeConfiguration();
        else {
            writeFilesOnly();
            EXPECT_FALSE(segments->publish()) << "a broken configuration was published";
        }
        ASSERT_TRUE(programs.signal(child, SIGHUP));
        ASSERT_TRUE(log->waitForLine("TESTD init_params pass " + std::to_string(pass)))
            << log->text();
    }
    // Waits for the child's end; its exit status, or -1 when it did not end.
    int waitExit(int ms) {
        int status = programs.wait(child, ms);
        if (status != ChildPrograms::STILL_RUNNING) child = -1;
        return status;
    }

    std::unique_ptr<TestTree> tree;
    std::unique_ptr<TestConfiguration> config;
    std::unique_ptr<ConfigSegments> segments;
    std::unique_ptr<LogWatch> log;
    ChildPrograms programs;
    pid_t child = -1;
};

// main runs the hooks in order, each with the main thread's shared hold on
// the configuration lock; the daemon plays the machine its master file
// names, logs where its configuration says and listens on the configured
// port.
TEST_F(NetProcessTest, StartUpRunsTheHooksInOrderHoldingTheConfigurationLock) {
    startDaemon();
    EXPECT_GE(log->find("TESTD hooks: initialize:1 config:1 init_params:1 init_printer:1 "
                        "init_userid:1 set_sigs:1 startThreads:1"),
              0);
    auto c = client();
    ASSERT_TRUE(c->send(TESTD_PING, Body().i32(1)));
    EXPECT_EQ(2, c->ack());
}

// The configured machine list decides who may connect while machine
// authentication is on; with it off an unlisted machine is served too.
TEST_F(NetProcessTest, OnlyConfiguredMachinesAreServedWhileMachineAuthenticationIsOn) {
    struct Case {
        const char* authenticate;
        const char* host;
        bool served;
    } cases[] = {
        {"true", "hostC", true},
        {"true", "stranger", false},
        {"false", "stranger", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " with MACHINE_AUTHENTICATE " + c.authenticate);
        config->set("MACHINE_AUTHENTICATE", c.authenticate);
        writeConfiguration();
        startDaemon();
        EXPECT_EQ(c.served ? 8 : FakePeer::NO_ACK, pingFrom(c.host, 7));
        int refusals = log->count("that address is no machine of this cluster");
        EXPECT_EQ(c.served ? 0 : 1, refusals) << log->text();
        ASSERT_TRUE(programs.signal(child, SIGTERM));
        EXPECT_EQ(0, waitExit(10000));
        std::remove(log->path.c_str());
    }
}

// A reconfiguration puts a changed machine list in force for the next
// connection; a broken configuration is refused whole, with its file and
// line, and the one in force goes on; once mended, it is read.
TEST_F(NetProcessTest, ReconfigurationTakesAWholeNewMachineListOrKeepsTheOld) {
    startDaemon();
    ASSERT_EQ(FakePeer::NO_ACK, pingFrom("stranger", 1));

    config->setMachines({"hostA", "stranger"});
    reconfigure(2);
    EXPECT_GE(log->find("TESTD init_params pass 2 read 2 machines hostA stranger"), 0)
        << log->text();
    EXPECT_EQ(2, pingFrom("stranger", 1)) << "a machine added to the list is served";
    EXPECT_EQ(FakePeer::NO_ACK, pingFrom("hostB", 1)) << "a machine taken off it is refused";

    config->setMachines({"hostA", "hostB"});
    config->setExtraText("MACHINE_AUTHENTICATE = perhaps\n");
    reconfigure(3, false);
    EXPECT_GE(log->find(config->configFile() + ", line "), 0) << log->text();
    EXPECT_GE(log->find("The configuration in force is kept."), 0);
    EXPECT_GE(log->find("TESTD init_params pass 3 read 2 machines hostA stranger"), 0);
    EXPECT_EQ(4, pingFrom("stranger", 3)) << "the old list still stands";
    EXPECT_EQ(FakePeer::NO_ACK, pingFrom("hostB", 3));

    config->setExtraText("");
    reconfigure(4);
    EXPECT_GE(log->find("TESTD init_params pass 4 read 3 machines hostA hostB"), 0)
        << log->text();
    EXPECT_EQ(6, pingFrom("hostB", 5));
}

// The daemon answers from what was published: files changed since, and not
// republished, change nothing while it runs; told to reread, it finds its
// segment out of date, runs the configurator once and takes the new
// publication.
TEST_F(NetProcessTest, PublishedValuesStandUntilARereadFindsANewPublication) {
    startDaemon();
    MasterConfigData master;
    string errors;
    ASSERT_EQ(0, master.read(config->masterFile("hostA").c_str(), errors)) << errors.c_str();
    key_t key = segments->key("hostA");

    config->setMachines({"hostA", "stranger"});
    writeFilesOnly();
    std::unique_ptr<Configuration> seen;
    EXPECT_EQ(-2, ShmConfigurationReader::readKey(master, key, seen, errors))
        << "the segment still holds the first publication";
    EXPECT_EQ(FakePeer::NO_ACK, pingFrom("stranger", 1)) << "the files were taken, not the segment";
    EXPECT_EQ(2, pingFrom("hostB", 1));

    ASSERT_TRUE(programs.signal(child, SIGHUP));
    ASSERT_TRUE(log->waitForLine("TESTD init_params pass 2")) << log->text();
    EXPECT_GE(log->find("TESTD init_params pass 2 read 2 machines hostA stranger"), 0)
        << log->text();
    errors = "";
    ASSERT_EQ(0, ShmConfigurationReader::readKey(master, key, seen, errors)) << errors.c_str();
    EXPECT_EQ(2u, seen->generation()) << "the reread published anew";
    EXPECT_EQ(4, pingFrom("stranger", 3));
    EXPECT_EQ(FakePeer::NO_ACK, pingFrom("hostB", 3));
}

// A first read that fails ends the start-up, naming the file and line.
// The daemon finds the published segment out of date and runs the
// configurator, whose refusal it reports.
TEST_F(NetProcessTest, BrokenConfigurationAtStartUpEndsTheProcessNamingFileAndLine) {
    config->setExtraText("NEGOTIATOR_STREAM_PORT = ninety\n");
    writeFilesOnly();
    child = programs.start({QV_TESTD, "hostB"}, daemonOptions());
    ASSERT_GT(child, 0);
    EXPECT_EQ(1, waitExit(10000));
    LogWatch errors(tree->log() + "/testd.err");
    EXPECT_GE(errors.find(config->configFile() + ", line "), 0) << errors.text();
    EXPECT_GE(errors.find("Cannot start without a configuration."), 0) << errors.text();
}

// SIGHUP's write lock waits for a running transaction, but not for an open
// idle connection.
TEST_F(NetProcessTest, SighupWaitsForRunningTransactionsNotIdleConnections) {
    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(TESTD_PING, Body().i32(1)));
    ASSERT_EQ(2, idle->ack());
    auto busy = client();
    ASSERT_TRUE(busy->send(HOLD_CODE, Body().i32(5)));
    ASSERT_TRUE(log->waitForLine("TESTD hold start"));

    ASSERT_TRUE(programs.signal(child, SIGHUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(log->find("TESTD init_params pass 2"), 0) << "reconfigured while a transaction ran";
    std::ofstream(tree->communication() + "/hold.release") << "go\n";
    EXPECT_EQ(6, busy->ack());
    ASSERT_TRUE(log->waitForLine("TESTD init_params pass 2"));
    EXPECT_LT(log->find("TESTD hold end"), log->find("TESTD init_params pass 2"));

    // Only the idle connection is open now: the next one goes through.
    ASSERT_TRUE(programs.signal(child, SIGHUP));
    ASSERT_TRUE(log->waitForLine("TESTD init_params pass 3"));
    ASSERT_TRUE(idle->send(TESTD_PING, Body().i32(7)));
    EXPECT_EQ(8, idle->ack()) << "the idle connection still serves";
}

// SIGTERM: the shutdown notice is delivered to the collector (the queue needs
// no configuration lock), open connections end, and the process exits 0.
TEST_F(NetProcessTest, SigtermEndsTheProcessCleanly) {
    FakePeer collector(*loopback, "hostB");
    ASSERT_TRUE(collector.listen(port + 1));

    startDaemon();
    auto idle = client();
    ASSERT_TRUE(idle->send(TESTD_PING, Body().i32(1)));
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
    void note(const char* hook) {
        order.push_back(std::string(hook) + ":" +
                        std::to_string(SemaphoreConfig::theConfigLock().holdCount()));
    }
    std::vector<std::string> order;
};

TEST_F(NetProcessTest, SingleThreadedProcessRunsItsHooksAndReturns) {
    setenv("QUIVR_CONFIG", config->masterFile("hostA").c_str(), 1);
    SingleProcess process;
    char name[] = "single";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(0, process.main(1, argv));
    EXPECT_EQ((std::vector<std::string>{"initialize:1", "config:1", "init_printer:1",
                                        "init_userid:1", "set_sigs:1", "startThreads:1"}),
              process.order);
    EXPECT_EQ(0, SemaphoreConfig::theConfigLock().holdCount());
    EXPECT_TRUE(MachineQueue::deliverInCaller());
    EXPECT_FALSE(SecurityCredentials::sessionKeys())
        << "a command, a new process each time, sends full credentials";
    EXPECT_EQ(Machine::get_machine("hostA"), NetProcess::localMachine());
    EXPECT_EQ(process.realUid(), getuid());
    // The stanza objects are those of the configuration read.
    ASSERT_NE(nullptr, QvConfig::this_cluster);
    EXPECT_TRUE(QvConfig::this_cluster->isCurrent());
    EXPECT_EQ(process.configuration()->configCount(), QvConfig::global_config_count);
}

// The managers' queues: nothing is queued while no manager is known (and
// what was handed over is released); once one is, transactions reach it and
// its name is the central manager's for the filter.
TEST_F(NetProcessPlainTest, ManagerQueuesFollowTheCurrentCentralManager) {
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

// The settings hooks answer from the configuration in force, and with their
// built-in defaults where it sets nothing.
TEST_F(NetProcessTest, SettingsHooksAnswerFromTheConfigurationWithTheirDefaults) {
    struct Process : QvNetProcess {
        const char* myDebugName() override { return "SCHEDD"; }
    };
    struct Expected {
        int negotiator, collector, resmgr, master, max_log, buffer, trunc;
        std::string comm, log, flags;
    };
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        Expected expected;
    } cases[] = {
        {{{"COMM", ""}, {"MASTER_STREAM_PORT", ""}, {"COLLECTOR_STREAM_PORT", ""},
          {"TESTD_LOG", ""}, {"TESTD_DEBUG", ""}},
         {9614, 9612, 9618, 9616, NetProcess::DEFAULT_MAX_LOG_BYTES, 0, 0, "/tmp", "", "D_ALWAYS"}},
        {{{"NEGOTIATOR_STREAM_PORT", "19614"}, {"COLLECTOR_STREAM_PORT", "19612"},
          {"RESOURCE_MANAGER_STREAM_PORT", "19618"}, {"MASTER_STREAM_PORT", "19616"},
          {"COMM", "/var/qv/comm"}, {"SCHEDD_LOG", "$(COMM)/SchedLog"},
          {"SCHEDD_DEBUG", "D_FULLDEBUG"}, {"MAX_SCHEDD_LOG", "1048576"},
          {"SCHEDD_LOG_BUFFER_SIZE", "4096"}, {"TRUNC_SCHEDD_LOG_ON_OPEN", "true"}},
         {19614, 19612, 19618, 19616, 1048576, 4096, 1, "/var/qv/comm",
          "/var/qv/comm/SchedLog", "D_FULLDEBUG"}},
    };
    setenv("QUIVR_CONFIG", config->masterFile("hostC").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.comm);
        for (const auto& setting : c.settings) config->set(setting.first, setting.second);
        writeConfiguration();
        Process process;
        char name[] = "hooks";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(0, process.initialize(1, argv));
        EXPECT_STREQ("hostC", process.myHostName().c_str());
        EXPECT_EQ(Machine::get_machine("hostC"), NetProcess::localMachine());
        EXPECT_EQ(config->hostMapFile(), process.hostMapFile().c_str());
        const Expected& e = c.expected;
        EXPECT_EQ(e.negotiator, process.negotiatorPort());
        EXPECT_EQ(e.collector, process.collectorPort());
        EXPECT_EQ(e.resmgr, process.resourceManagerPort());
        EXPECT_EQ(e.master, process.masterStreamPort());
        EXPECT_EQ(e.comm, process.commDirectory().c_str());
        string log;
        process.form_logfilename(log);
        EXPECT_EQ(e.log, log.c_str());
        EXPECT_EQ(e.flags, process.get_debugflags().c_str());
        EXPECT_EQ(e.max_log, process.get_max_log_size());
        EXPECT_EQ(e.buffer, process.get_max_logbuffer_size());
        EXPECT_EQ(e.trunc, process.get_trunc_on_open());
    }
}

// The reconfiguration call: a whole new configuration replaces the one in
// force (a holder's copy stays as it was), its machine list decides from
// then on; a broken one changes nothing.
TEST_F(NetProcessTest, ReconfigurationCallReplacesTheConfigurationWholeOrNotAtAll) {
    setenv("QUIVR_CONFIG", config->masterFile("hostA").c_str(), 1);
    QvNetProcess process;
    char name[] = "reconfig";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(0, process.initialize(1, argv));
    process.init_params();
    std::shared_ptr<const Configuration> first = process.configuration();
    ASSERT_TRUE(first);
    struct sockaddr_in stranger = loopback->inet(4);
    const struct sockaddr* at = reinterpret_cast<const struct sockaddr*>(&stranger);
    EXPECT_EQ(nullptr, SecurityMachinePolicy::peerMachine(at, sizeof(stranger)));

    config->setMachines({"hostA", "stranger"});
    writeConfiguration();
    process.reconfig();
    std::shared_ptr<const Configuration> second = process.configuration();
    ASSERT_NE(first, second);
    EXPECT_EQ(first->configCount() + 1, second->configCount());
    EXPECT_EQ(3u, HostIdentity(*first).machineList().size()) << "a holder's copy is unchanged";
    EXPECT_EQ(Machine::get_machine("stranger"),
              SecurityMachinePolicy::peerMachine(at, sizeof(stranger)));

    config->setExtraText("$(\n");
    writeFilesOnly();
    process.reconfig();
    EXPECT_EQ(second, process.configuration());
    EXPECT_EQ(Machine::get_machine("stranger"),
              SecurityMachinePolicy::peerMachine(at, sizeof(stranger)));
}

// A program told to run on the built-in defaults reads nothing: no
// configuration is needed, and the hooks give their defaults.
TEST_F(NetProcessPlainTest, BuiltInDefaultsNeedNoConfiguration) {
    TestTree tree(qvharness::LoopbackBlock::currentTestName());
    ASSERT_TRUE(tree.ok());
    setenv("QUIVR_CONFIG", tree.path("no-such-master-file").c_str(), 1);
    QvNetProcess process;
    process.useBuiltInDefaults();
    process.setHostName("hostB");
    char name[] = "defaults";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(0, process.initialize(1, argv));
    process.init_params();
    process.reconfig();
    EXPECT_FALSE(process.configuration());
    EXPECT_EQ(9614, process.negotiatorPort());
    EXPECT_EQ(Machine::get_machine("hostB"), NetProcess::localMachine());

    QvNetProcess reading;
    EXPECT_EQ(1, reading.initialize(1, argv)) << "without the switch a missing file ends it";
    unsetenv("QUIVR_CONFIG");
}

// The communication directory is set once from the configured value.
TEST_F(NetProcessPlainTest, CommDirectoryTakesTheConfiguredValueOnce) {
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
TEST_F(NetProcessPlainTest, SetMyEffectiveUidRecordsBothIds) {
    QvNetProcess process;
    process.setMyEffectiveUid(4242);
    EXPECT_EQ(4242u, process.realUid());
    EXPECT_EQ(4242u, process.effectiveUid());
}

// The master's arguments come before a daemon's own; -c and -C take the
// next argument, and one without it is refused.
struct MasterArgumentsCase {
    const char* name;
    std::vector<std::string> args;
    int own;  // the first own argument, -1: refused
    int foreground;
    bool drained;
    const char* comm;
    const char* core;
};

class MasterArgumentsTest : public NetProcessPlainTest,
                            public ::testing::WithParamInterface<MasterArgumentsCase> {};

TEST_P(MasterArgumentsTest, AreTakenBeforeTheDaemonsOwn) {
    const MasterArgumentsCase& c = GetParam();
    struct Process : QvNetProcess {
        string configuredCommDirectory() override { return string("/configured"); }
    } process;
    std::vector<std::string> words = {"daemon"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(c.own, process.takeMasterArguments((int)words.size(), argv.data()));
    if (c.own < 0) return;
    EXPECT_EQ(c.foreground, process.foregroundCount());
    EXPECT_EQ(c.drained, process.startDrained());
    EXPECT_STREQ(c.comm, process.commDirectory().c_str());
    EXPECT_STREQ(c.core, process.coreDirectory().c_str());
    EXPECT_EQ(c.own == (int)words.size() ? 0 : 1, process.takeDaemonArguments((int)words.size(), argv.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterArgumentsTest,
    ::testing::Values(
        MasterArgumentsCase{"None", {}, 1, 0, false, "/configured", ""},
        MasterArgumentsCase{"Daemon", {"-f", "-c", "/comm"}, 4, 1, false, "/comm", ""},
        MasterArgumentsCase{"DrainedStartd", {"-f", "-d", "-C", "/core", "-c", "/comm"}, 7, 1, true, "/comm", "/core"},
        MasterArgumentsCase{"CoreAfterComm", {"-f", "-c", "/comm", "-C", "/core"}, 6, 1, false, "/comm", "/core"},
        MasterArgumentsCase{"OwnOptionsFollow", {"-f", "-f", "--journal", "-c"}, 3, 2, false, "/configured", ""},
        MasterArgumentsCase{"CommWithoutValue", {"-f", "-c"}, -1, 0, false, "", ""},
        MasterArgumentsCase{"CoreWithoutValue", {"-C"}, -1, 0, false, "", ""}),
    [](const ::testing::TestParamInfo<MasterArgumentsCase>& info) { return std::string(info.param.name); });

// -v prints the banner and ends the daemon with 0 before anything else.
void takeMinusV() {
    QvNetProcess process;
    char name[] = "Quivr_schedd";
    char f[] = "-f";
    char v[] = "-v";
    char* argv[] = {name, f, v, nullptr};
    process.takeDaemonArguments(3, argv);
    ::_exit(3);
}

TEST_F(NetProcessPlainTest, MinusVEndsTheDaemonWithItsBanner) {
    EXPECT_EXIT(takeMinusV(), ::testing::ExitedWithCode(0), "");
}

// A listener counts when it is bound to the machine's own address or to the
// wildcard address, not on another local address.
TEST_F(NetProcessPlainTest, DaemonRunningSeesListenersOfThisMachineOnly) {
    auto listener = [](const char* address, int* port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        socklen_t length = sizeof(in);
        if (fd < 0 || bind(fd, (sockaddr*)&in, sizeof(in)) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, (sockaddr*)&in, &length) != 0) {
            ADD_FAILURE() << "no listener on " << address;
            return -1;
        }
        *port = ntohs(in.sin_port);
        return fd;
    };
    int own = 0, other = 0, wildcard = 0, idle = 0;
    int own_fd = listener("127.0.0.61", &own);
    int other_fd = listener("127.0.0.62", &other);
    int wildcard_fd = listener("0.0.0.0", &wildcard);
    // Bound, never listening.
    int idle_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.61", &in.sin_addr);
    socklen_t length = sizeof(in);
    ASSERT_EQ(0, bind(idle_fd, (sockaddr*)&in, sizeof(in)));
    ASSERT_EQ(0, getsockname(idle_fd, (sockaddr*)&in, &length));
    idle = ntohs(in.sin_port);

    Machine* before = NetProcess::localMachine();
    NetProcess::setLocalMachine(Machine::get_machine("127.0.0.61"));
    QvNetProcess process;
    EXPECT_EQ(1, process.daemon_running(own));
    EXPECT_EQ(0, process.daemon_running(other));
    EXPECT_EQ(1, process.daemon_running(wildcard));
    EXPECT_EQ(0, process.daemon_running(idle));
    NetProcess::setLocalMachine(before);
    for (int fd : {own_fd, other_fd, wildcard_fd, idle_fd}) close(fd);
}

// The eight ports in their order, from their settings.
TEST_F(NetProcessPlainTest, DaemonPortNumbersFollowTheirSettings) {
    QvNetProcess process;
    process.useBuiltInDefaults();
    process.set_daemon_port_numbers();
    const char* services[] = {"Quivr_startd", "Quivr_negotiator", "Quivr_negotiator_collector", "Quivr_schedd",
                              "Quivr_schedd_status", "Quivr_master", "Quivr_resource_mgr", "Quivr_region_mgr"};
    int ports[] = {9611, 9614, 9612, 9605, 9606, 9616, 9618, 9680};
    for (int i = 0; i < QvNetProcess::DAEMON_PORT_COUNT; i++) {
        EXPECT_STREQ(services[i], process.daemonPorts()[i].service);
        EXPECT_EQ(ports[i], process.daemonPorts()[i].port);
    }
}

}  // namespace
