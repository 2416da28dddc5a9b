// A real resource manager on an installation configured from a SQLite
// database: the segment it reads is published from the database; a change
// stored there reaches it at its next reread; a database that cannot be
// asked keeps its configuration; the registered-hosts query answers the
// registry; energy-aware management finds its database.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "ResMgrDaemonTest.h"
#include "config/ConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TxObject.h"

namespace qvharness {
namespace {

class ResMgrDatabaseTest : public ResMgrDaemonTest {
protected:
    void SetUp() override {
        ResMgrDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(db.dataSource.c_str()));
        ASSERT_NE(nullptr, connection);
        ASSERT_EQ(0, DBSchema::install(*connection));
        config.setMaster("QuivrDB", db.dataSource);
        config.set("CLUSTER_NAME", "blue");
        for (const char* name : {"ODBCSYSINI", "ODBCINI"}) extra_environment.push_back(std::string(name) + "=" + getenv(name));
        ASSERT_NO_FATAL_FAILURE(store());
    }
    void TearDown() override {
        if (!db.kind.empty() && db.skip.empty()) DBTestEnvironment::drop(db);
    }
    // The configuration's files, then the database's rows from them.
    void store() {
        std::string why;
        ASSERT_TRUE(config.write(&why)) << why;
        MasterConfigData master_data;
        string errors;
        ASSERT_EQ(0, master_data.read(config.masterFile("hostA").c_str(), errors)) << errors.c_str();
        std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(master_data, errors);
        ASSERT_TRUE(files) << errors.c_str();
        ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    }
    int count(const std::string& text) { return (int)log.count(text); }

    TestDatabase db;
};

TEST_F(ResMgrDatabaseTest, AChangeStoredInTheDatabaseIsInForceAfterTheReread) {
    config.set("MACHINE_UPDATE_INTERVAL", "11");
    ASSERT_NO_FATAL_FAILURE(store());
    ASSERT_NO_FATAL_FAILURE(startServing());
    const char* seven = "Machine Update Interval = 7";

    // Stored: the published segment is out of date, and the reread runs
    // the configurator, which publishes the new configuration.
    config.set("MACHINE_UPDATE_INTERVAL", "7");
    ASSERT_NO_FATAL_FAILURE(store());
    ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    ASSERT_TRUE(log.waitForLine(seven, 20000)) << log.text() << errorText();

    // The files alone are not the configuration.
    config.set("MACHINE_UPDATE_INTERVAL", "9");
    std::string why;
    ASSERT_TRUE(config.write(&why)) << why;
    ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    ASSERT_TRUE(waitUntil([&] { return count(seven) == 2; }, 20000)) << log.text();

    // A database that cannot be asked: the configuration stays in force,
    // said once.
    const char* unasked = "cannot be asked for changes; the published configuration stays in force";
    std::string aside = db.file + ".aside";
    ASSERT_EQ(0, rename(db.file.c_str(), aside.c_str()));
    ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    EXPECT_TRUE(waitUntil([&] { return count(seven) == 3; }, 20000)) << log.text();
    EXPECT_EQ(1, count(unasked)) << log.text();
    EXPECT_EQ(0, count("Machine Update Interval = 9"));
    unlink(db.file.c_str());
    ASSERT_EQ(0, rename(aside.c_str(), db.file.c_str()));
    EXPECT_TRUE(portListening(address(), RESMGR_STREAM_PORT));
}

TEST_F(ResMgrDatabaseTest, TheRegisteredHostsAndEnergyAwareManagementUseTheDatabase) {
    {
        // Coefficients of the cluster stored (its id was made by the store).
        std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(db.dataSource.c_str()));
        ASSERT_NE(nullptr, connection);
        TxObject tx(connection.get());
        TQVR_EnergyCoEfficients row;
        row._columns = TQVR_EnergyCoEfficients::ALL_COLUMNS;
        row.clusterID = 1;
        row.frequency = 2400000;
        row.coeff_a = 1.5;
        ASSERT_EQ(0, tx.insert(row));
    }
    ASSERT_EQ(0, ConfigDatabase::registerHost(db.dataSource.c_str(), "far-host", "hostB"));
    ASSERT_NO_FATAL_FAILURE(startServing());

    FakePeer host(block, "hostB");
    host.setTimeout(10000);
    Header h = resdHeader();
    h.origin = QV_XactMaster;
    ASSERT_TRUE(host.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(host.send(QueryRegisteredHostsCmd, Body(), h));
    std::vector<unsigned> words;
    ASSERT_TRUE(host.readRecord(words)) << log.text();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(1u, words[0]) << "one registered host, no machine group members";
    Received answer;
    answer.body = words;
    EXPECT_NE(std::string::npos, wireBytes(answer).find("far-host"));
    EXPECT_EQ(0, count("config database is not in use")) << log.text();
    EXPECT_EQ(std::string::npos, errorText().find("DB is not configured")) << errorText();
    EXPECT_EQ(std::string::npos, log.text().find("DB is not configured")) << log.text();
}

}  // namespace
}  // namespace qvharness
