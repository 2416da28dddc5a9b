// qvrctl on an installation configured from a SQLite database with two
// registered hosts, node-1 (this machine) and node-2: "stop", "recycle",
// "reconfig" and "rmshm" run the configurator on the registered hosts (the
// local one directly, the other through the remote shell), never on the
// resource manager's machines, and a remote run that cannot start is
// reported and gives the status 255.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfiguratorDatabaseSupport.h"
#include "ConfiguratorTestSupport.h"
#include "DBTestSupport.h"
#include "config/ConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"
#include "support/PrivateIpc.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QvrCtlDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        inst.reset(new TestInstallation("QuivrDB = " + db.dataSource + "\n", "CLUSTER_NAME = blue\n"));
        rsh = inst->dir.root() + "/rsh";
        ASSERT_EQ(0, symlink(QV_FAKE_RSH, rsh.c_str()));
        journal = inst->dir.root() + "/rsh.journal";
        // The installation's own settings, after the fixture's.
        std::ofstream(inst->dir.root() + "/Quivr_config", std::ios::app)
            << "QUIVR_ADMIN = root\nMASTER = " << QV_RECORDING_MASTER << "\nQV_RSH_COMMAND = " << rsh << "\n";
        ASSERT_NO_FATAL_FAILURE(installSchema(db.dataSource));
        ASSERT_NO_FATAL_FAILURE(storeInstallation(inst->master));
        // Published and registered as node-1; node-2 registered by it.
        RunResult r = runProgram(QV_CONFIGURATOR, {"-s"}, {inst->env()});
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_EQ(0, ConfigDatabase::registerHost(db.dataSource.c_str(), "node-2", "node-1"));
    }
    void TearDown() override {
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
        clearPrivateIpc();
    }

    RunResult qvrctl(const std::vector<std::string>& args) {
        return runProgram(QV_QVRCTL, args, {inst->env(), "QV_FAKE_RSH_JOURNAL=" + journal});
    }

    TestDatabase db;
    std::unique_ptr<TestInstallation> inst;
    std::string rsh, journal;
};

TEST_F(QvrCtlDatabaseTest, StopReachesEveryRegisteredHost) {
    RunResult r = qvrctl({"-g", "stop"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvrctl: Sent stop command to host node-1")) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvrctl: Sent stop command to host node-2")) << r.out << r.err;
    // The local host's configurator ran here; node-2's went to the remote
    // shell, word by word.
    std::string expected_prefix = "arg node-2\narg -n\narg '";
    std::string text = textOf(journal);
    EXPECT_EQ(0u, text.find(expected_prefix)) << text;
    EXPECT_TRUE(contains(text, "/Quivr_configurator' '-u' 'stop'\n--\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("node-1")) << text;
}

TEST_F(QvrCtlDatabaseTest, ARemoteRunThatCannotStartIsReported) {
    // The remote shell is there but cannot be run.
    ASSERT_EQ(0, unlink(rsh.c_str()));
    std::ofstream(rsh) << "not a program\n";
    ASSERT_EQ(0, chmod(rsh.c_str(), 0644));
    RunResult r = qvrctl({"-g", "recycle"});
    EXPECT_EQ(255, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "qvrctl: Unable to reach host node-2.")) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvrctl: Sent recycle command to host node-1")) << r.out << r.err;
}

}  // namespace
