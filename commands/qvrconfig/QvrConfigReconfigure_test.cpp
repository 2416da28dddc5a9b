// After a change, the masters of the hosts registered in the database are
// told to reread their configuration: fake masters on loopback addresses of
// the test (node-1, this machine, and node-2) each journal one control
// order REREAD_CONFIG; with -N none does; a master that is down (node-3)
// is named and the change stands. The configurator, run as a master's
// reread runs it, publishes the change. The installation is configured from a
// SQLite database and published by the configurator, as a machine has it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfiguratorDatabaseSupport.h"
#include "ConfiguratorTestSupport.h"
#include "ControlRequest.h"
#include "DBTestSupport.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "config/ConfigurationReader.h"
#include "config/ShmConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "fwork/AllCommands.h"
#include "job/CtlType.h"
#include "qvrdbapi/DBSchema.h"
#include "support/PrivateIpc.h"

namespace {

using qvharness::FakePeer;
using qvharness::LoopbackBlock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class QvrConfigReconfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        block.reset(new LoopbackBlock(LoopbackBlock::currentTestName()));
        for (const char* host : {"node-1", "node-2", "node-3"}) block->addHost(host);
        inst.reset(new TestInstallation("QuivrDB = " + db.dataSource + "\n", "CLUSTER_NAME = blue\nHOST_MAP_FILE = Quivr_hostmap\n"));
        ASSERT_TRUE(block->writeHostMap(inst->dir.path("Quivr_hostmap")));
        ASSERT_NO_FATAL_FAILURE(installSchema(db.dataSource));
        ASSERT_NO_FATAL_FAILURE(storeInstallation(inst->master));
        // Published and registered as node-1, as the configurator does.
        RunResult r = runProgram(QV_CONFIGURATOR, {"-s"}, {inst->env()});
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_EQ(0, ConfigDatabase::registerHost(db.dataSource.c_str(), "node-2", "node-1"));
        for (const char* host : {"node-1", "node-2"}) {
            masters.emplace_back(new FakePeer(*block, host));
            masters.back()->answer(ControlCmd, FakePeer::Reply::ack(0));
            ASSERT_TRUE(masters.back()->listen(9616));
        }
    }
    void TearDown() override {
        masters.clear();
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
        clearPrivateIpc();
    }
    RunResult qvrconfig(const std::vector<std::string>& args) {
        return runProgram(QV_QVRCONFIG, args, {inst->env()});
    }
    std::vector<int> ordersOf(const FakePeer& master) {
        std::vector<int> types;
        for (const qvharness::ControlOrderSeen& order : qvharness::controlOrdersOf(master)) types.push_back(order.type);
        return types;
    }

    TestDatabase db;
    std::unique_ptr<LoopbackBlock> block;
    std::unique_ptr<TestInstallation> inst;
    std::vector<std::unique_ptr<FakePeer>> masters;
};

TEST_F(QvrConfigReconfigureTest, TheRegisteredHostsMastersRereadUnlessToldNot) {
    RunResult r = qvrconfig({"-N", "-h", "node-2", "-c", "super_node=3"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (auto& master : masters) EXPECT_TRUE(ordersOf(*master).empty()) << master->host();

    r = qvrconfig({"-h", "node-2", "-c", "super_node=4"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (auto& master : masters) EXPECT_EQ(std::vector<int>{REREAD_CONFIG}, ordersOf(*master)) << master->host();
    EXPECT_FALSE(contains(r.out + r.err, "could not be told")) << r.out << r.err;

    // What a master's reread runs: the configurator publishes the change.
    r = runProgram(QV_CONFIGURATOR, {}, {inst->env()});
    ASSERT_EQ(0, r.status) << r.err;
    {
        setenv("QUIVR_CONFIG", inst->master.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> published = ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        unsetenv("QUIVR_CONFIG");
        ASSERT_TRUE(published) << errors.c_str();
        const Stanza* node2 = published->stanza("node-2", StanzaMachine);
        ASSERT_NE(nullptr, node2);
        EXPECT_EQ("4", std::string(node2->text("SUPER_NODE").c_str()));
    }

    // A display changes nothing and tells no one.
    r = qvrconfig({"-h", "node-2", "-d", "super_node"});
    EXPECT_TRUE(contains(r.out, "node-2:super_node = 4\n")) << r.out << r.err;
    for (auto& master : masters) EXPECT_EQ(1u, ordersOf(*master).size()) << master->host();

    // node-3's master is down: named, and the change stands.
    ASSERT_EQ(0, ConfigDatabase::registerHost(db.dataSource.c_str(), "node-3", "node-1"));
    r = qvrconfig({"-s", "-a", "class=large"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "The master of node-3 could not be told to reread its configuration."))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvrconfig: The database operation has completed.")) << r.out;
    for (auto& master : masters) EXPECT_EQ(2u, ordersOf(*master).size()) << master->host();
}

}  // namespace
