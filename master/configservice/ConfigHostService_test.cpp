// Quivr_master configured from a SQLite database serves hostA's
// configuration to the configurator of hostB, whose master file names hostA
// as its configuration host: hostB publishes what the master sent and
// vouched for, and is registered in the database under its name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "FakePeer.h"
#include "MasterRunTest.h"
#include "SendersByUser.h"
#include "config/ConfigurationReader.h"
#include "config/ShmConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "fwork/AllCommands.h"
#include "qvrdbapi/DBSchema.h"

namespace qvharness {
namespace {

const int MASTER_CONFIG_PORT = 9601;

class MasterConfigHostTest : public MasterRunTest {
protected:
    void SetUp() override {
        MasterRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        config.setMaster("QuivrDB", db.dataSource);
        // hostB has no configuration to learn its address from before it
        // asks: the system's resolver names it, as a cluster's would (this
        // test process has a mount namespace of its own).
        std::string hosts = tree.path("etc-hosts");
        ASSERT_TRUE(writeWhole(hosts, readWhole("/etc/hosts") + block.addressOf("hostB") + " hostB\n"));
        ASSERT_EQ(0, mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr));
        hosts_bound = true;
        config.set("CLUSTER_NAME", "blue");
        config.setMachines({"hostA", "hostB"});
    }
    void TearDown() override {
        MasterRunTest::TearDown();
        if (hosts_bound) umount2("/etc/hosts", MNT_DETACH);
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
    }
    // hostA's files, stored in the database with its schema.
    void storeFiles() {
        std::string why;
        ASSERT_TRUE(segments.writeFiles(&why)) << why;
        MasterConfigData master;
        string errors;
        ASSERT_EQ(0, master.read(config.masterFile("hostA").c_str(), errors)) << errors.c_str();
        std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(master, errors);
        ASSERT_TRUE(files) << errors.c_str();
        std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(db.dataSource.c_str()));
        ASSERT_NE(nullptr, connection);
        ASSERT_EQ(0, DBSchema::install(*connection));
        ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    }
    // Runs hostB's configurator with `args`: its exit status.
    int configureHostB(const std::vector<std::string>& args, std::string& text) {
        std::vector<std::string> argv = {segments.configurator()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = tree.log() + "/configurator.out", err = tree.log() + "/configurator.err";
        pid_t pid = programs.start(argv, ProgramOptions{out, err, {"QUIVR_CONFIG=" + hostBMaster()}});
        int status = programs.wait(pid, 60000);
        text = LogWatch(out).text() + LogWatch(err).text();
        return status;
    }
    // Written once: the configurator adds the key line of its segment.
    std::string hostBMaster() {
        std::string path = tree.path("hostB.cfg");
        if (!hostB_written)
            hostB_written = writeWhole(path, "QuivrConfigHosts = " + address() + "\nQuivrHostName = hostB\n");
        return path;
    }
    std::unique_ptr<Configuration> publishedOnHostB(string& errors) {
        setenv("QUIVR_CONFIG", hostBMaster().c_str(), 1);
        std::unique_ptr<Configuration> got = ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        unsetenv("QUIVR_CONFIG");
        return got;
    }

    // One statistics request (13) on the configuration port, as a daemon:
    // the first int of the answer.
    int askStatistics() {
        int reply = FakePeer::NO_ACK;
        runAs(DAEMON_USER, [&] {
            FakePeer asker(block, "hostA");
            asker.setTimeout(20000);
            ASSERT_TRUE(asker.connect(address(), MASTER_CONFIG_PORT));
            ASSERT_TRUE(asker.send(ConfigStatsCmd));
            reply = asker.ack();
            asker.sendEndOfTransmission();
        });
        return reply;
    }
    int rereads() { return log.count("CONFIG - Master::init_params - Master_log"); }

    TestDatabase db;
    bool hosts_bound = false;
    bool hostB_written = false;
};

TEST_F(MasterConfigHostTest, HostBPublishesWhatTheMasterOfHostAServesAndIsRegistered) {
    ASSERT_NO_FATAL_FAILURE(storeFiles());
    pid_t pid = startServing();
    ASSERT_TRUE(waitForPort(address(), MASTER_CONFIG_PORT, 20000)) << allText();

    std::string text;
    EXPECT_EQ(0, configureHostB({"-s"}, text)) << text << allText();
    EXPECT_EQ(std::string::npos, text.find("not vouched for")) << text;
    string errors;
    std::unique_ptr<Configuration> got = publishedOnHostB(errors);
    ASSERT_TRUE(got) << errors.c_str() << text;
    EXPECT_EQ(std::string(got->text("MASTER_LOG").c_str()), log.path);
    EXPECT_NE(nullptr, got->stanza("hostA", StanzaMachine));

    // The master registers the asking host once its answer is sent.
    std::vector<string> hosts;
    EXPECT_TRUE(waitUntil(
        [&] {
            hosts.clear();
            return ConfigDatabase::getRegisteredHostList(db.dataSource.c_str(), hosts) == 0 && !hosts.empty();
        },
        10000))
        << allText();
    ASSERT_EQ(1u, hosts.size());
    EXPECT_STREQ("hostB", hosts[0].c_str());

    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// Each statistics request has the database thread compare the database
// with the configuration in force: an unchanged one answers as it is, a
// changed one is reread before the answer goes.
TEST_F(MasterConfigHostTest, AStatisticsRequestRereadsAChangedDatabaseFirst) {
    ASSERT_NO_FATAL_FAILURE(storeFiles());
    pid_t pid = startServing();
    ASSERT_TRUE(waitForPort(address(), MASTER_CONFIG_PORT, 20000)) << allText();
    // The first reading is logged before the log opens.
    int at_start = rereads();

    EXPECT_EQ(0, askStatistics()) << log.text();
    EXPECT_EQ(at_start, rereads()) << log.text();

    string errors;
    MasterConfigData master;
    ASSERT_EQ(0, master.read(config.masterFile("hostA").c_str(), errors)) << errors.c_str();
    std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(master, errors);
    ASSERT_TRUE(files) << errors.c_str();
    ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    EXPECT_EQ(0, askStatistics()) << log.text();
    EXPECT_EQ(at_start + 1, rereads()) << log.text();
    EXPECT_EQ(2, log.count("Routing QvConfigDBStats.")) << log.text();
    EXPECT_EQ(0, log.count("Unable to get QvConfigDBStats object.")) << log.text();

    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// hostB's segment records the stamp hostA's master answered with; a change
// stored in the database makes hostB's reader take the segment as out of
// date until the configurator publishes again.
TEST_F(MasterConfigHostTest, AChangeInTheDatabaseMakesHostBsSegmentOutOfDate) {
    ASSERT_NO_FATAL_FAILURE(storeFiles());
    pid_t pid = startServing();
    ASSERT_TRUE(waitForPort(address(), MASTER_CONFIG_PORT, 20000)) << allText();
    std::string text;
    ASSERT_EQ(0, configureHostB({}, text)) << text << allText();

    string errors;
    MasterConfigData hostB;
    ASSERT_EQ(0, hostB.read(hostBMaster().c_str(), errors)) << errors.c_str();
    auto readHostB = [&] {
        setenv("QUIVR_CONFIG", hostBMaster().c_str(), 1);
        std::unique_ptr<Configuration> got;
        string why;
        int rc = ShmConfigurationReader::readKey(
            hostB, ShmConfigurationReader::segmentKey(hostB, InstallationEnvironment()), got, why);
        unsetenv("QUIVR_CONFIG");
        return rc;
    };
    EXPECT_EQ(0, readHostB()) << log.text();

    MasterConfigData master;
    ASSERT_EQ(0, master.read(config.masterFile("hostA").c_str(), errors)) << errors.c_str();
    std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(master, errors);
    ASSERT_TRUE(files) << errors.c_str();
    ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    EXPECT_EQ(-2, readHostB()) << log.text();

    ASSERT_EQ(0, configureHostB({}, text)) << text << allText();
    EXPECT_EQ(0, readHostB()) << log.text();

    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

}  // namespace
}  // namespace qvharness
