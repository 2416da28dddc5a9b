// qvrconfig's operations on a SQLite database that holds a configuration:
// -d in each of its answers, -c on hosts and on "default", values the
// reader refuses, the stanza operations, and the reread the masters of the
// registered hosts are sent (none with -N; one that cannot be reached is
// named and fails nothing).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConfiguratorDatabaseSupport.h"
#include "ConfiguratorTestSupport.h"
#include "DBTestSupport.h"
#include "config/ConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const ADMIN =
    "default: type = machine\n    sector = 7\n"
    "node-1: type = machine\n    super_node = 5\n"
    "node-2: type = machine\n"
    "default: type = machine_group\n"
    "rack-a: type = machine_group\n    machine_list = node-2\n    super_node = 9\n";

class QvrConfigOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        inst.reset(new TestInstallation("QuivrDB = " + db.dataSource + "\n", "CLUSTER_NAME = blue\n"));
        inst->dir.write("Quivr_admin", ADMIN);
        ASSERT_NO_FATAL_FAILURE(installSchema(db.dataSource));
        ASSERT_NO_FATAL_FAILURE(storeInstallation(inst->master));
    }
    void TearDown() override {
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
    }
    RunResult qvrconfig(const std::vector<std::string>& args) {
        return runProgram(QV_QVRCONFIG, args, {inst->env()});
    }
    long long stamp() {
        ConfigChange change;
        EXPECT_EQ(0, ConfigDatabase::readConfigChange(db.dataSource.c_str(), change));
        return change.stamp;
    }

    TestDatabase db;
    std::unique_ptr<TestInstallation> inst;
};

TEST_F(QvrConfigOperationsTest, DisplaysEachKindOfAnswer) {
    long long before = stamp();
    RunResult r = qvrconfig({"-h", "node-1", "node-2", "default", "-d", "super_node", "sector", "submit_only"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const char* lines[] = {
        "node-1:super_node = 5\n",                                  // the host's own
        "No configured value has been set for sector on node-1.\n"
        "The configured default value: 7 is used.\n",               // the default stanza's
        "No configured value has been set for submit_only on node-1.\n",
        "No configured value has been set for super_node on node-2.\n"
        "The configured value from machine group rack-a 9 is used.\n",  // the group's
        "No configured default value has been set for super_node.\n",
        "sector = 7\n",                                              // "default" itself
    };
    for (const char* line : lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n--\n" << r.out;
    EXPECT_EQ(before, stamp()) << "a display changes nothing";
}

TEST_F(QvrConfigOperationsTest, ChangesOnHostsAndTheirRefusals) {
    long long before = stamp();
    RunResult r = qvrconfig({"-N", "-h", "node-1", "node-2", "-c", "super_node=11", "start=(", "LoadAvg", "<", "2", ")"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(before + 1, stamp());
    r = qvrconfig({"-h", "node-1", "node-2", "-d", "super_node", "start"});
    EXPECT_TRUE(contains(r.out, "node-1:super_node = 11\nnode-1:start = ( LoadAvg < 2 )\nnode-2:super_node = 11\n"))
        << r.out << r.err;

    // A configuration file keyword: for "default" only.
    r = qvrconfig({"-N", "-c", "mail_time_limit=45"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    r = qvrconfig({"-d", "mail_time_limit"});
    EXPECT_TRUE(contains(r.out, "mail_time_limit = 45\n")) << r.out;

    struct Refused {
        std::vector<std::string> args;
        int status;
        const char* shown;
    };
    const Refused refused[] = {
        {{"-N", "-h", "node-1", "-c", "mail_time_limit=5"}, 256 - 7, "MAIL_TIME_LIMIT is a keyword of the configuration file"},
        {{"-N", "-h", "node-1", "-c", "super_node=abc"}, 256 - 3,
         "2544-013 Configuration errors were found when checking the configuration data."},
    };
    long long kept = stamp();
    for (const Refused& c : refused) {
        r = qvrconfig(c.args);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.shown)) << r.out << r.err;
    }
    EXPECT_EQ(kept, stamp()) << "nothing refused is stored";
}

TEST_F(QvrConfigOperationsTest, StanzasAddedShownChangedAndRemoved) {
    const char* done = "qvrconfig: The database operation has completed.";
    RunResult r = qvrconfig({"-N", "-s", "-a", "machine=node-9"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, done)) << r.out;
    r = qvrconfig({"-N", "-s", "-a", "machine=node-9"});
    EXPECT_EQ(256 - 5, r.status) << r.out << r.err;
    r = qvrconfig({"-N", "-s", "-c", "machine=node-9", "super_node=4", "sector=2"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    r = qvrconfig({"-s", "-d", "machine=node-9"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("node-9: type = machine\n    SUPER_NODE = 4\n    SECTOR = 2\n", r.out);
    r = qvrconfig({"-s", "-d", "machine"});
    EXPECT_EQ("default: type = machine\nnode-1: type = machine\nnode-2: type = machine\nnode-9: type = machine\n", r.out);

    std::string file = inst->dir.write("more_stanzas", "small: type = class\n    priority = 30\n");
    r = qvrconfig({"-N", "-s", "-a", "-f", file});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    r = qvrconfig({"-s", "-d", "class=small"});
    EXPECT_TRUE(contains(r.out, "    PRIORITY = 30\n")) << r.out;

    r = qvrconfig({"-N", "-s", "-r", "machine=node-9"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    r = qvrconfig({"-s", "-d", "machine=node-9"});
    EXPECT_EQ(256 - 6, r.status) << r.out << r.err;
    r = qvrconfig({"-N", "-s", "-a", "machine=node-9:adapter"});
    EXPECT_EQ(256 - 14, r.status) << r.out << r.err;
}

TEST_F(QvrConfigOperationsTest, AMasterThatCannotBeToldIsNamed) {
    ASSERT_EQ(0, ConfigDatabase::registerHost(db.dataSource.c_str(), "node-2", "node-1"));
    RunResult r = qvrconfig({"-h", "node-1", "-c", "super_node=12"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "The master of node-2 could not be told to reread its configuration."))
        << r.out << r.err;
    r = qvrconfig({"-N", "-h", "node-1", "-c", "super_node=13"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "reread")) << r.out << r.err;
}

}  // namespace
