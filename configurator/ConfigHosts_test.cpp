// A host whose master file names configuration hosts: the configurator, as
// root in private IPC and network namespaces, asks two fake masters in turn
// for the raw configuration and publishes what the first good answer holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfiguratorTestSupport.h"
#include "FakeConfigMaster.h"
#include "LogWatch.h"
#include "config/ConfigurationReader.h"
#include "fwork/AllCommands.h"
#include "config/ShmConfigurationReader.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"
#include "support/WaitUntil.h"

namespace {

using qvharness::FakeConfigMaster;
typedef FakeConfigMaster::RawReply Raw;

const char* const HOST_1 = "127.0.0.2";
const char* const HOST_2 = "127.0.0.3";

bool privateNamespaces() {
    static int state = -1;
    if (state < 0) state = privateIpcNamespace() && privateNetwork() ? 1 : 0;
    return state == 1;
}

// A fake master's part in a case: down (not listening) or its answers.
struct HostPlay {
    bool up;
    std::vector<Raw> replies;
};
const HostPlay DOWN = {false, {}};
const HostPlay GOOD = {true, {Raw()}};
HostPlay answers(Raw::Kind kind, int value = 0, Raw::Credential credential = Raw::VOUCHED) {
    return {true, {Raw{kind, value, credential}}};
}

struct Case {
    const char* name;
    HostPlay one, two;
    std::vector<std::string> args;
    int status;
    bool published;
    const char* message;  // in the output; null: none looked for
    size_t asked_one, asked_two;
};

class ConfigHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateNamespaces()) GTEST_SKIP() << "needs root for IPC and network namespaces";
        string errors;
        MasterConfigData master;
        ASSERT_EQ(master.read(served.master.c_str(), errors), 0) << errors.c_str();
        files = ConfigurationReader::readFiles(master, errors);
        ASSERT_TRUE(files) << errors.c_str();
        chmod(dir.root().c_str(), 0755);
        master_file = dir.write("Quivr.cfg", std::string("QuivrConfigHosts = ") + HOST_1 + " " + HOST_2 +
                                                 "\nQuivrHostName = node-1\n");
    }
    void TearDown() override { clearPrivateIpc(); }

    // What this host's segment holds now, null when nothing is published.
    std::unique_ptr<Configuration> published() {
        setenv("QUIVR_CONFIG", master_file.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> config = ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        unsetenv("QUIVR_CONFIG");
        return config;
    }

    void run(const Case& c) {
        SCOPED_TRACE(c.name);
        FakeConfigMaster one("config-1", HOST_1), two("config-2", HOST_2);
        one.serve(*files);
        two.serve(*files);
        if (c.one.up) {
            one.script(c.one.replies);
            ASSERT_TRUE(one.listen());
        }
        if (c.two.up) {
            two.script(c.two.replies);
            ASSERT_TRUE(two.listen());
        }
        RunResult r = runProgram(QV_CONFIGURATOR, c.args, {"QUIVR_CONFIG=" + master_file}, -1, 60000);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.message) {
            EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        }
        EXPECT_EQ(one.rawRequests(), c.asked_one);
        EXPECT_EQ(two.rawRequests(), c.asked_two);
        // Each request came from the configurator's root credential.
        for (const FakeConfigMaster* m : {&one, &two})
            EXPECT_EQ(m->users(RawCfgCmd), std::vector<std::string>(m->rawRequests(), "root"));
        std::unique_ptr<Configuration> got = published();
        EXPECT_EQ(got != nullptr, c.published);
        if (got) {
            EXPECT_EQ(got->stanza("small", StanzaClass)->text("PRIORITY"), "10");
            EXPECT_NE(got->stanza("node-1", StanzaMachine), nullptr);
            EXPECT_NE(got->stanza("rack-a", StanzaMachineGroup), nullptr);
            EXPECT_EQ(std::string(got->text("RELEASEDIR").c_str()), "/opt/quivr");
            EXPECT_EQ(std::string(got->text("MASTER").c_str()), "/opt/quivr/bin/Quivr_master");
        }
        clearPrivateIpc();
    }

    TestInstallation served;
    ScratchDir dir;
    std::string master_file;
    std::unique_ptr<Configuration> files;
};

const char* const NONE_AVAILABLE =
    "No Quiverstack daemon is available on the configuration hosts to provide configuration data for this "
    "node.";
const char* const NOT_DECODED = "Failed to read configuration data from raw configuration buffers.";

TEST_F(ConfigHostsTest, HostsAreAskedInTurnAndTheFirstGoodAnswerIsPublished) {
    const Case cases[] = {
        {"good", GOOD, GOOD, {}, 0, true, nullptr, 1, 0},
        {"down then good", DOWN, GOOD, {}, 0, true, nullptr, 0, 1},
        {"hang-up then good", answers(Raw::HANG_UP), GOOD, {}, 0, true, nullptr, 1, 1},
        {"buffer cut short then good", answers(Raw::CUT), GOOD, {}, 0, true,
         "Error receiving raw buffer from 127.0.0.2", 1, 1},
        {"no configuration to give then good", answers(Raw::ACK_ONLY, -2), GOOD, {}, 0, true,
         "The master daemon on 127.0.0.2 was unable to provide configuration statistics.", 1, 1},
        // An answer without buffers ends the search; the decoding then fails.
        {"not from a database", answers(Raw::ACK_ONLY, -1), GOOD, {}, 8, false, NOT_DECODED, 1, 0},
        {"acknowledgement 7", answers(Raw::ACK_ONLY, 7), GOOD, {}, 8, false, NOT_DECODED, 1, 0},
        {"count of 7", answers(Raw::COUNT, 7), GOOD, {}, 8, false,
         "Received 7 raw buffers from 127.0.0.2; 8 are expected.", 1, 0},
        // A reply nobody vouched for is no answer.
        {"no credential then good", answers(Raw::BUFFERS, 0, Raw::NO_CREDENTIAL), GOOD, {}, 0, true,
         "The reply of 127.0.0.2 is not vouched for (the reply carries no credential)", 1, 1},
        {"spoiled credential then good", answers(Raw::BUFFERS, 0, Raw::SPOILED), GOOD, {}, 0, true,
         "The reply of 127.0.0.2 is not vouched for (the reply credential is refused", 1, 1},
        {"credential over other bytes then good", answers(Raw::BUFFERS, 0, Raw::OTHER_BYTES), GOOD, {}, 0, true,
         "The reply of 127.0.0.2 is not vouched for (the reply credential binds another connection or other "
         "bytes)",
         1, 1},
        {"credential of another user then good", answers(Raw::BUFFERS, 0, Raw::OTHER_UID), GOOD, {}, 0, true,
         "The reply of 127.0.0.2 is not vouched for (the reply credential is of uid 65534)", 1, 1},
        {"not from a database, no credential, then good", answers(Raw::ACK_ONLY, -1, Raw::NO_CREDENTIAL), GOOD,
         {}, 0, true, "not vouched for", 1, 1},
        {"both down", DOWN, DOWN, {}, 8, false, NONE_AVAILABLE, 0, 0},
        {"-s goes round the hosts 5 times at most", answers(Raw::HANG_UP), answers(Raw::HANG_UP), {"-s"}, 8,
         false, NONE_AVAILABLE, 3, 2},
    };
    for (const Case& c : cases) run(c);
}

TEST_F(ConfigHostsTest, SilentHostGivesWayToTheNextWithinTheAttemptBound) {
    run({"silent then good", answers(Raw::SILENT), GOOD, {}, 0, true, nullptr, 1, 1});
}

TEST_F(ConfigHostsTest, RemovalTellsTheMarkedOrFirstReachableHostThenRemovesTheSegments) {
    const std::string env = "QUIVR_CONFIG=" + master_file;
    struct Removal {
        const char* name;
        std::vector<std::string> publish_args;
        bool one_up_at_publish;
        bool reachable;  // both hosts at the removal
        size_t told_one, told_two;
    };
    const Removal cases[] = {
        {"a host reachable", {}, true, true, 1, 0},
        {"no host reachable", {}, true, false, 0, 0},
        // -s marks the host that answered; the removal tells it, not the
        // first of the list.
        {"the marked host", {"-s"}, false, true, 0, 1},
    };
    for (const Removal& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConfigMaster one("config-1", HOST_1), two("config-2", HOST_2);
        one.serve(*files);
        two.serve(*files);
        if (c.one_up_at_publish) {
            ASSERT_TRUE(one.listen());
        }
        ASSERT_TRUE(two.listen());
        RunResult r = runProgram(QV_CONFIGURATOR, c.publish_args, {env}, -1, 60000);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(published());
        if (!c.one_up_at_publish) {
            ASSERT_TRUE(one.listen());
        }
        if (!c.reachable) {
            one.stop();
            two.stop();
        }
        r = runProgram(QV_CONFIGURATOR, {"-d"}, {env}, -1, 60000);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The removal sends 224 without waiting for an answer: the fake may
        // journal it a moment after the configurator has ended.
        EXPECT_TRUE(qvharness::waitUntil([&] { return one.deregistrations() >= c.told_one && two.deregistrations() >= c.told_two; },
                              10000));
        size_t bodies = 1, bodies_two = 0;
        EXPECT_EQ(one.deregistrations(&bodies), c.told_one);
        EXPECT_EQ(two.deregistrations(&bodies_two), c.told_two);
        EXPECT_EQ(bodies + bodies_two, 0u);
        EXPECT_EQ(one.users(DeregisterHostCmd), std::vector<std::string>(c.told_one, "root"));
        EXPECT_EQ(two.users(DeregisterHostCmd), std::vector<std::string>(c.told_two, "root"));
        EXPECT_FALSE(published());
        clearPrivateIpc();
    }
}

// The segment records the serving host's database stamp; a reader asks that
// host again and takes the segment as out of date when the stamp moved.
TEST_F(ConfigHostsTest, ReaderAsksTheServingHostWhetherItsStampMoved) {
    const std::string env = "QUIVR_CONFIG=" + master_file;
    struct Currency {
        const char* name;
        bool up;          // the serving host at the read
        long long stamp;  // its stamp then (published with 5)
        int ack;          // its acknowledgement then
        bool as_user;     // read by a process the daemon class refuses
        int read;         // readKey: 0 current, -2 out of date
        size_t asked;     // statistics requests at the read
    };
    const Currency cases[] = {
        {"same stamp", true, 5, 0, false, 0, 1},
        {"new stamp", true, 6, 0, false, -2, 1},
        {"host down", false, 6, 0, false, 0, 0},
        {"no longer from a database", true, 6, -1, false, 0, 1},
        {"an ordinary user does not ask", true, 6, 0, true, 0, 0},
    };
    for (const Currency& c : cases) {
        SCOPED_TRACE(c.name);
        {
            FakeConfigMaster one("config-1", HOST_1);
            one.serve(*files);
            one.stats(5, 1000);
            ASSERT_TRUE(one.listen());
            RunResult r = runProgram(QV_CONFIGURATOR, {}, {env}, -1, 60000);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(one.statsRequests(), 1u);
        }
        FakeConfigMaster later("config-1", HOST_1);
        later.serve(*files);
        later.stats(c.stamp, 1000, c.ack);
        if (c.up) {
            ASSERT_TRUE(later.listen());
        }
        setenv("QUIVR_CONFIG", master_file.c_str(), 1);
        string errors;
        MasterConfigData master;
        ASSERT_EQ(master.read(master_file.c_str(), errors), 0) << errors.c_str();
        std::unique_ptr<Configuration> got;
        key_t key = ShmConfigurationReader::segmentKey(master, InstallationEnvironment());
        // This thread alone becomes the other user while it reads.
        if (c.as_user) {
            ASSERT_EQ(syscall(SYS_setresuid, -1, 65534, -1), 0);
        }
        int rc = ShmConfigurationReader::readKey(master, key, got, errors);
        if (c.as_user && syscall(SYS_setresuid, -1, 0, -1) != 0) abort();
        unsetenv("QUIVR_CONFIG");
        EXPECT_EQ(rc, c.read) << errors.c_str();
        EXPECT_EQ(later.statsRequests(), c.asked);
        EXPECT_EQ(later.users(ConfigStatsCmd), std::vector<std::string>(c.asked, "root"));
        clearPrivateIpc();
    }
}

}  // namespace

namespace {

using qvharness::ChildPrograms;
using qvharness::LogWatch;
using qvharness::ProgramOptions;

// A daemon of this host (the framework's test daemon) rereads on SIGHUP:
// its reader asks the serving host for its stamp; a new one runs the
// configurator, which fetches and publishes the new configuration, and
// the daemon takes it; the same stamp runs nothing; a host that cannot be
// asked leaves the configuration in force, with one line.
TEST_F(ConfigHostsTest, DaemonRereadFollowsTheServingHostsStamp) {
    ScratchDir logs;
    chmod(logs.root().c_str(), 0755);
    LogWatch log(logs.root() + "/testd.log");
    std::string hosts = logs.write("hosts", "127.0.0.4 node-1\n127.0.0.5 node-2\n");
    TestInstallation source("", "HOST_MAP_FILE = " + hosts + "\nTESTD_LOG = " + log.path +
                                    "\nTESTD_DEBUG = D_ALWAYS\nLOG_DIRECTORY = " + logs.root() +
                                    "\nCOMM = " + logs.root() + "\n");
    string errors;
    MasterConfigData source_master;
    ASSERT_EQ(source_master.read(source.master.c_str(), errors), 0) << errors.c_str();
    std::unique_ptr<Configuration> first = ConfigurationReader::readFiles(source_master, errors);
    ASSERT_TRUE(first) << errors.c_str();
    // The second configuration names node-2 beside node-1.
    source.dir.write("Quivr_admin", "node-1: type = machine\nnode-2: type = machine\n");
    std::unique_ptr<Configuration> second = ConfigurationReader::readFiles(source_master, errors);
    ASSERT_TRUE(second) << errors.c_str();

    const std::string env = "QUIVR_CONFIG=" + master_file;
    // Each stage's master: the configuration it serves and its stamp.
    std::unique_ptr<FakeConfigMaster> master;
    auto serving = [&](const Configuration& config, long long stamp) {
        master.reset();
        master.reset(new FakeConfigMaster("config-1", HOST_1));
        master->serve(config);
        master->stats(stamp, 1000);
        return master->listen();
    };
    ASSERT_TRUE(serving(*first, 5));
    RunResult r = runProgram(QV_CONFIGURATOR, {}, {env}, -1, 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    ChildPrograms programs;
    pid_t daemon = programs.start({QV_TESTD, "node-1"}, ProgramOptions{"", logs.root() + "/testd.err",
                                                                      {env, std::string("QV_TEST_CONFIGURATOR=") + QV_CONFIGURATOR}});
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(log.waitForLine("TESTD started", 30000)) << log.text();

    struct Reread {
        const char* name;
        bool up;                 // the serving host at the reread
        bool new_configuration;  // it serves the second one, stamp 6
        const char* machines;    // what the daemon then has in force: its read count and machines
        size_t fetched;          // raw configuration requests at the reread
        int unasked_lines;       // "cannot be asked" lines so far
    } rereads[] = {
        {"same stamp: no run", true, false, "read 2 machines node-1", 0, 0},
        {"new stamp: the configurator runs", true, true, "read 3 machines node-1 node-2", 1, 0},
        {"host down: kept, one line", false, true, "read 4 machines node-1 node-2", 0, 1},
    };
    int pass = 1;
    for (const Reread& c : rereads) {
        SCOPED_TRACE(c.name);
        master.reset();
        if (c.up) {
            ASSERT_TRUE(serving(c.new_configuration ? *second : *first, c.new_configuration ? 6 : 5));
        }
        ASSERT_TRUE(programs.signal(daemon, SIGHUP));
        pass++;
        ASSERT_TRUE(log.waitForLine("TESTD init_params pass " + std::to_string(pass), 60000)) << log.text();
        EXPECT_GE(log.find("TESTD init_params pass " + std::to_string(pass) + " " + c.machines), 0) << log.text();
        EXPECT_EQ(log.count("machines node-1 node-2"), c.new_configuration ? pass - 2 : 0) << log.text();
        if (c.up) {
            EXPECT_EQ(master->rawRequests(), c.fetched);
            EXPECT_GE(master->statsRequests(), 1u);
        }
        EXPECT_EQ(log.count("cannot be asked for changes"), c.unasked_lines) << log.text();
    }
    programs.stopAll();
}

}  // namespace
