// Quivr_configurator on an installation configured from a database (SQLite,
// and PostgreSQL with the location file's login):
// publication read back by another process, registration with -s, a change
// in the database published at the next run, an outage that keeps the
// configuration in force, removal with deregistration, a database without
// the schema, and an ordinary caller whom the location file refuses.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ConfiguratorDatabaseSupport.h"
#include "ConfiguratorTestSupport.h"
#include "DBTestSupport.h"
#include "config/ConfigurationReader.h"
#include "config/ShmConfigurationReader.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"
#include "support/PrivateIpc.h"

namespace {

const std::string configurator = QV_CONFIGURATOR;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the installation's segment in a child (never running the
// configurator): 0 when class "small" has `priority` at `generation`.
int readInChild(const TestInstallation& inst, const char* priority, uint64_t generation) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> config = ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        if (!config) _exit(2);
        const Stanza* small = config->stanza("small", StanzaClass);
        if (!small || small->text("PRIORITY") != priority) _exit(3);
        if (config->text("MASTER") != "/opt/quivr/bin/Quivr_master") _exit(4);
        _exit(config->generation() == generation ? 0 : 5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class ConfiguratorDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        inst.reset(new TestInstallation("QuivrDB = " + db.dataSource + "\n", "CLUSTER_NAME = blue\n"));
    }
    void TearDown() override {
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
        clearPrivateIpc();
    }
    void installSchema() { ::installSchema(db.dataSource); }
    // The installation's files, stored in the database.
    void store() { storeInstallation(inst->master); }
    std::vector<std::string> registered() {
        std::vector<string> hosts;
        EXPECT_EQ(0, ConfigDatabase::getRegisteredHostList(db.dataSource.c_str(), hosts));
        std::vector<std::string> names;
        for (const string& h : hosts) names.push_back(h.c_str());
        return names;
    }

    TestDatabase db;
    std::unique_ptr<TestInstallation> inst;
};

TEST_F(ConfiguratorDatabaseTest, PublishesTheDatabaseAndKeepsItCurrentRegisteringTheMachine) {
    ASSERT_NO_FATAL_FAILURE(installSchema());
    ASSERT_NO_FATAL_FAILURE(store());
    RunResult r = runProgram(configurator, {"-s"}, {inst->env()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, readInChild(*inst, "10", 1));
    EXPECT_EQ((std::vector<std::string>{"node-1"}), registered()) << "the installation's machine name";

    // Current while the database holds the stamp published.
    ASSERT_EQ(0, runProgram(configurator, {}, {inst->env()}).status);
    EXPECT_EQ(0, readInChild(*inst, "10", 1));

    // A change stored in the database: the segment is out of date, and the
    // next run publishes the new configuration.
    inst->admin("200");
    ASSERT_NO_FATAL_FAILURE(store());
    EXPECT_EQ(2, readInChild(*inst, "10", 1)) << "not current any more";
    r = runProgram(configurator, {}, {inst->env()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, readInChild(*inst, "200", 2));

    // A database that cannot be asked keeps the published configuration.
    std::string aside = db.file + ".aside";
    ASSERT_EQ(0, rename(db.file.c_str(), aside.c_str()));
    EXPECT_EQ(0, readInChild(*inst, "200", 2));
    unlink(db.file.c_str());
    ASSERT_EQ(0, rename(aside.c_str(), db.file.c_str()));

    // Removal deregisters the machine first.
    r = runProgram(configurator, {"-d"}, {inst->env()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, "have been removed")) << r.err;
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(2, readInChild(*inst, "200", 2)) << "no segment left";
}

TEST_F(ConfiguratorDatabaseTest, ADatabaseWithoutTheSchemaIsNotRead) {
    RunResult r = runProgram(configurator, {}, {inst->env()});
    EXPECT_EQ(8, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, "2544-019")) << r.err;
    ASSERT_NO_FATAL_FAILURE(installSchema());
    r = runProgram(configurator, {}, {inst->env()});
    EXPECT_EQ(8, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, "holds no configuration")) << r.err;
}

// PostgreSQL: the configurator logs in with the location file's user and
// password ("/etc/yorq/cfgloc", shown to it alone), and what it publishes
// is read back current.
TEST_F(ConfiguratorDatabaseTest, PublishesFromPostgreSQLWithTheLocationFilesLogin) {
    TestDatabase pg = DBTestEnvironment::fresh("postgresql", true);
    if (!pg.skip.empty()) GTEST_SKIP() << pg.skip;
    std::string location = "kind = postgresql\ndsn = " + pg.dataSource + "\nuser = " + pg.user +
                           "\npassword = " + pg.password + "\n";
    std::string here = inst->dir.write("cfgloc", location);
    chmod(here.c_str(), 0600);
    setCfglocPath(here.c_str());
    TestInstallation pgInst("QuivrDB = " + pg.dataSource + "\n", "CLUSTER_NAME = blue\n");
    std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(pg.dataSource.c_str()));
    ASSERT_NE(nullptr, connection);
    ASSERT_EQ(0, DBSchema::install(*connection));
    connection.reset();
    {
        MasterConfigData master;
        string errors;
        ASSERT_EQ(0, master.read(pgInst.master.c_str(), errors)) << errors.c_str();
        std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(master, errors);
        ASSERT_TRUE(files) << errors.c_str();
        ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    }
    setCfglocPath(nullptr);
    RunResult r;
    std::string why;
    bool ran = withSystemMasterFile(
        inst->dir, "QuivrConfig = /nonexistent\n",
        [&] {
            RunResult run = runProgram(configurator, {}, {pgInst.env()});
            if (run.status == 0) run.status = readInChild(pgInst, "10", 1) == 0 ? 0 : 200;
            return run;
        },
        r, why, {{"yorq/cfgloc", location, 0600}});
    DBTestEnvironment::drop(pg);
    if (!ran) GTEST_SKIP() << why;
    EXPECT_EQ(0, r.status) << r.err;
    if (!pg.password.empty()) {
        EXPECT_FALSE(contains(r.err + r.out, pg.password));
    }
}

// A data source whose server does not answer: the pool cannot be opened,
// the run names the data source and ends with status 1.
TEST_F(ConfiguratorDatabaseTest, AServerThatIsNotThereEndsTheRunWithStatusOne) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    ASSERT_EQ(0, bind(probe, (struct sockaddr*)&at, sizeof(at)));
    ASSERT_EQ(0, getsockname(probe, (struct sockaddr*)&at, &length));
    close(probe);  // nothing listens on that port now
    DBTestEnvironment::addPostgresSource("qv_stopped", std::to_string(ntohs(at.sin_port)), "qvtest");
    TestInstallation stopped("QuivrDB = qv_stopped\n", "CLUSTER_NAME = blue\n");
    RunResult r = runProgram(configurator, {}, {stopped.env()});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, "connection pool on data source qv_stopped")) << r.err;
}

// The location file holds the database password: an ordinary caller, who
// runs as itself before anything is read, is refused by it.
TEST_F(ConfiguratorDatabaseTest, AnOrdinaryCallerIsRefusedByTheLocationFile) {
    SetuidCopy setuid(configurator, inst->dir.root());
    if (setuid.path().empty()) GTEST_SKIP() << setuid.why();
    std::string location = "kind = sqlite\ndsn = " + db.dataSource + "\nuser = root\npassword = secret-pw\n";
    for (const char* option : {"-r", "-Dclass"}) {
        SCOPED_TRACE(option);
        RunResult r;
        std::string why;
        bool ran = withSystemMasterFile(
            inst->dir, "QuivrDB = " + db.dataSource + "\nQuivrHostName = node-1\nQuivrUserid = root\n",
            [&] { return runProgram(setuid.path(), {option}, {}, NOBODY_UID); }, r, why,
            {{"yorq/cfgloc", location, 0600}});
        if (!ran) GTEST_SKIP() << why;
        EXPECT_EQ(8, r.status) << r.err;
        EXPECT_TRUE(contains(r.err, "/etc/yorq/cfgloc cannot be opened")) << r.err;
        EXPECT_FALSE(contains(r.err + r.out, "secret-pw"));
    }
}

}  // namespace
