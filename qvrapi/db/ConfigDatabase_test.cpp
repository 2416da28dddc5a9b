// The framework's database calls against both databases: the pool on the
// configuration's data source, the cluster id, the schema version check.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "DBTestSupport.h"
#include "support/DefaultCapture.h"
#include "config/MasterConfigData.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TxObject.h"

namespace {

// Each TEST_P here runs once per database kind. SetUp gives every run a new database, a location
// file describing it and a capture object behind the default printer, so that tests can search
// what was logged. The pool is reached through DBConnectionPool::Instance() and outlives a test
// body, which is why TearDown has to terminate it.
class ConfigDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        pointCatalogsAtBuildTree();
        capture = new CaptureObj;
        printer = new QvPrinter(capture, D_ALWAYS);
        Printer::setDefPrinter(printer);
        db = DBTestEnvironment::fresh(GetParam(), true);
        // The skip leaves SetUp at once, but gtest still calls TearDown. The location is then
        // still empty, and unlink on an empty path just fails.
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        location = DBTestEnvironment::directory() + "/cfgloc";
        writeLocation(0600);
        setCfglocPath(location.c_str());
    }
    void TearDown() override {
        // The pool goes first, before the database that its connections use is dropped. The
        // default printer is reset last, so messages from the other steps still have somewhere to
        // go.
        ConfigDatabase::terminateDBConnectionPool();
        setCfglocPath(nullptr);
        unlink(location.c_str());
        DBTestEnvironment::drop(db);
        Printer::setDefPrinter(nullptr);
    }
    // A user passed in wins over db.user, and with both empty no user line is written. The old
    // file is removed first, and chmod sets the mode explicitly because the mode of a newly
    // created file depends on the umask.
    void writeLocation(mode_t mode, const std::string& user = "") {
        unlink(location.c_str());
        std::ofstream out(location);
        out << "kind = " << db.kind << "\ndsn = " << db.dataSource << "\n";
        if (!user.empty() || !db.user.empty()) out << "user = " << (user.empty() ? db.user : user) << "\n";
        if (!db.password.empty()) out << "password = " << db.password << "\n";
        out.close();
        chmod(location.c_str(), mode);
    }
    // The schema, installed on a connection of the pool: the explicit step.
    void installSchema() {
        // The assertions below return from this helper only; the calling test carries on after a
        // failure here.
        TxObject tx(DBConnectionPool::Instance());
        ASSERT_NE(nullptr, tx.getConnection());
        ASSERT_EQ(0, DBSchema::install(*tx.getConnection()));
    }

    TestDatabase db;
    std::string location;
    CaptureObj* capture = nullptr;
    QvPrinter* printer = nullptr;
};

// The location file is valid in this test, so the refusals come from the name alone: "none" in
// either case, an empty string and a null pointer.
TEST_P(ConfigDatabaseTest, NoDataSourceMeansNoDatabase) {
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool("none", 2, 5));
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool("NONE", 2, 5));
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool("", 2, 5));
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool(nullptr, 2, 5));
    EXPECT_FALSE(DBConnectionPool::Instance()->initialized());
}

TEST_P(ConfigDatabaseTest, PoolOnTheDataSourceThenVersionCheckAndClusterId) {
    ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 2, 5));
    // The first number given to initDBConnectionPool is how many connections are ready at once: 2
    // here, and 1 for the call with 1 and 2 further down.
    EXPECT_EQ(2, DBConnectionPool::Instance()->availableCount());
    EXPECT_LT(ConfigDatabase::verifyDBVersion(), 0) << "a database without the schema";
    EXPECT_EQ(-1, ConfigDatabase::getDBClusterID("blue")) << "no cluster table yet";

    installSchema();
    EXPECT_EQ(0, ConfigDatabase::verifyDBVersion());
    {
        TxObject tx(DBConnectionPool::Instance());
        for (auto c : {std::make_pair(1, "red"), std::make_pair(4, "blue")}) {
            TQV_Cluster row;
            row._columns = TQV_Cluster::ALL_COLUMNS;
            row.clusterID = c.first;
            row.set_cluster_name(c.second);
            ASSERT_EQ(0, tx.insert(row));
        }
    }
    EXPECT_EQ(4, ConfigDatabase::getDBClusterID("blue"));
    EXPECT_EQ(1, ConfigDatabase::getDBClusterID("red"));
    EXPECT_EQ(-1, ConfigDatabase::getDBClusterID("green"));
    // Pasted unescaped between quotes in an SQL condition, this name would make it true for every
    // row and yield an id. Getting -1 shows that it is matched as plain text.
    EXPECT_EQ(-1, ConfigDatabase::getDBClusterID("blue' OR 'x'='x"));
    EXPECT_EQ(-1, ConfigDatabase::getDBClusterID(""));

    // Reconfiguration on the same data keeps the pool and its connections.
    DBConnection* before;
    {
        // The inner scope ends this object's use of the connection before the pool is initialized
        // again. The pointer is kept only for comparison.
        TxObject tx(DBConnectionPool::Instance());
        before = tx.getConnection();
    }
    ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 2, 5));
    TxObject tx(DBConnectionPool::Instance());
    EXPECT_EQ(before, tx.getConnection());
    // The guard is needed because find("") returns 0, not npos, so a database without a password
    // would fail the check.
    if (!db.password.empty()) {
        EXPECT_EQ(std::string::npos, capture->all().find(db.password));
    }
}

// The data source as the master file names it: QuivrDB, "none" for none.
TEST_P(ConfigDatabaseTest, TheMasterFilesQuivrDBNamesTheDataSource) {
    std::string master = DBTestEnvironment::directory() + "/Quivr.cfg";
    for (const std::string& value : {std::string("none"), db.dataSource}) {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // read() sees the complete new contents.
        std::ofstream(master) << "QuivrUserid = quivr\nQuivrDB = " << value << "\n";
        MasterConfigData data;
        string errors;
        ASSERT_EQ(0, data.read(master.c_str(), errors)) << errors.c_str();
        EXPECT_EQ(value != "none", ConfigDatabase::initDBConnectionPool(data, 1, 2)) << value;
    }
    // The real data source is the second value in the loop, so the pool it opened with one
    // connection is still there.
    EXPECT_EQ(1, DBConnectionPool::Instance()->availableCount());
    unlink(master.c_str());
}

TEST_P(ConfigDatabaseTest, ALocationFileOthersCanReadIsRefused) {
    // Same contents as in SetUp, with only the mode changed, so the permissions must be what
    // causes the refusal. The log has to name the file.
    writeLocation(0644);
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 2, 5));
    EXPECT_NE(std::string::npos, capture->all().find(location)) << capture->all();
    EXPECT_FALSE(DBConnectionPool::Instance()->initialized());
}

TEST_P(ConfigDatabaseTest, AnUnknownDataSourceGivesNoPool) {
    // The location file describes only db.dataSource, so this name matches nothing in it, and the
    // message must say which source was asked for.
    EXPECT_FALSE(ConfigDatabase::initDBConnectionPool("qv_no_such_source", 2, 5));
    EXPECT_NE(std::string::npos, capture->all().find("qv_no_such_source")) << capture->all();
}

// The lambda makes the database kind the last part of the test name, as in
// Databases/ConfigDatabaseTest.AnUnknownDataSourceGivesNoPool/sqlite.
INSTANTIATE_TEST_SUITE_P(Databases, ConfigDatabaseTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The SQLite file and its -wal and -shm files belong to the database user
// whoever runs the daemon, since every connection is opened as that user.
TEST(ConfigDatabaseIdentity, SQLiteFilesBelongToTheDatabaseUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    TestDatabase db = DBTestEnvironment::fresh("sqlite");
    ASSERT_TRUE(db.skip.empty()) << db.skip;
    std::string dir = db.file.substr(0, db.file.rfind('/'));
    // SQLite creates the -wal and -shm files beside the database, so the user that opens it needs
    // write access to the directory as well.
    ASSERT_EQ(0, chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid));
    std::string location = DBTestEnvironment::directory() + "/cfgloc-identity";
    std::ofstream(location) << "kind = sqlite\ndsn = " << db.dataSource << "\nuser = nobody\n";
    chmod(location.c_str(), 0600);
    setCfglocPath(location.c_str());
    ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 1, 2));
    {
        TxObject tx(DBConnectionPool::Instance());
        ASSERT_NE(nullptr, tx.getConnection());
        ASSERT_EQ(0, DBSchema::install(*tx.getConnection()));
    }
    // The empty suffix stands for the database file itself. The check comes before the pool is
    // terminated because SQLite normally removes the other two files when the last connection
    // closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat sb;
        ASSERT_EQ(0, stat((db.file + suffix).c_str(), &sb)) << suffix;
        EXPECT_EQ(nobody->pw_uid, sb.st_uid) << suffix;
        EXPECT_EQ(0600u, sb.st_mode & 0777) << suffix;
    }
    EXPECT_EQ(0u, geteuid()) << "the identity is restored";
    ConfigDatabase::terminateDBConnectionPool();
    setCfglocPath(nullptr);
    unlink(location.c_str());
    DBTestEnvironment::drop(db);
    chown(dir.c_str(), 0, 0);
}

}  // namespace
