// The configuration held in the database, on SQLite and on PostgreSQL: the
// test installation stored and read back, the rows' faults, the stamp, the
// schema upgrade and the registry of the hosts configured from it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBTestSupport.h"
#include "config/ConfigurationReader.h"
#include "config/QvConfig.h"
#include "config/QvConfigStats.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQV_ConfigValue.h"
#include "qvrdbapi/TQV_RegisteredHost.h"
#include "qvrdbapi/TxObject.h"
#include "support/DefaultCapture.h"
#include "support/ObjectCoding.h"
#include "support/ScratchDir.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs each test against a database of its own, with the kind as the parameter. SetUp writes a
// location file for the data source and a copy of the test installation whose master file names
// that database, so files and database can be read through the same masterData.
class ConfigurationDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        pointCatalogsAtBuildTree();
        capture = new CaptureObj;
        Printer::setDefPrinter(new QvPrinter(capture, D_ALWAYS));
        db = DBTestEnvironment::fresh(GetParam(), true);
        // The skip returns from SetUp here, but gtest still runs TearDown, which therefore has to
        // cope with an empty location and a null connection.
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        location = DBTestEnvironment::directory() + "/cfgloc-configuration";
        {
            // The braces close the stream, so the whole text is on disk before the mode is set and
            // the path is handed on.
            std::ofstream out(location);
            out << "kind = " << db.kind << "\ndsn = " << db.dataSource << "\n";
            if (!db.user.empty()) out << "user = " << db.user << "\n";
            if (!db.password.empty()) out << "password = " << db.password << "\n";
        }
        // Only the owner may read the file, since it can hold the database password.
        chmod(location.c_str(), 0600);
        setCfglocPath(location.c_str());
        // The test installation, naming the database and its cluster.
        std::string from = QV_CONFIG_TESTDATA "/installation/";
        std::string masterText = ScratchDir::readText(from + "Quivr.cfg");
        // 14 is the length of "QuivrDB = none", so the whole setting is swapped for one with the
        // data source. A master file without that text makes replace throw, as find then gives
        // npos.
        masterText.replace(masterText.find("QuivrDB = none"), 14, "QuivrDB = " + db.dataSource);
        master = dir.write("Quivr.cfg", masterText);
        // Added at the end, so this name wins over an earlier CLUSTER_NAME: a keyword written
        // twice keeps its last value.
        dir.write("Quivr_config", ScratchDir::readText(from + "Quivr_config") + "CLUSTER_NAME = blue\n");
        dir.write("Quivr_admin", ScratchDir::readText(from + "Quivr_admin"));
        dir.write("hostmap", ScratchDir::readText(from + "hostmap"));
        string errors;
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on
        // masterData and connection.
        ASSERT_EQ(0, masterData.read(master.c_str(), errors)) << errors.c_str();
        connection.reset(ConfigDatabase::openConnection(db.dataSource.c_str()));
        ASSERT_NE(nullptr, connection);
    }
    // The fixture's connection and the pool are closed before the database is dropped, because
    // PostgreSQL refuses to drop a database that still has sessions.
    void TearDown() override {
        connection.reset();
        ConfigDatabase::terminateDBConnectionPool();
        setCfglocPath(nullptr);
        if (!location.empty()) unlink(location.c_str());
        // Drops only what fresh made; a skipped kind has nothing to remove.
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
        Printer::setDefPrinter(nullptr);
    }
    // A failed read is reported with its faults and gives null. The check is not fatal, since an
    // ASSERT can't be used in a function that returns a value, so callers assert the pointer
    // themselves.
    std::unique_ptr<Configuration> fromFiles() {
        string errors;
        std::unique_ptr<Configuration> read = ConfigurationReader::readFiles(masterData, errors);
        EXPECT_TRUE(read) << errors.c_str();
        return read;
    }
    // Unlike fromFiles this reports nothing itself: several tests expect the read to be refused
    // and look into the errors.
    std::unique_ptr<Configuration> fromDatabase(string& errors) {
        return ConfigurationReader::readDatabase(masterData, errors);
    }
    // Gives the rows as the database holds them, in their stored order, with macros not expanded.
    std::vector<ConfigRow> rows() {
        std::vector<ConfigRow> got;
        ConfigChange change;
        string errors;
        EXPECT_EQ(0, ConfigDatabase::readConfigurationRows(db.dataSource.c_str(), got, change, errors))
            << errors.c_str();
        return got;
    }
    // The schema, then the installation's files stored and read back.
    void storeAndReadBack() {
        // The tables must be there before a store. A fatal failure in here only leaves this
        // helper, so tests call it inside ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(0, DBSchema::install(*connection));
        files = fromFiles();
        ASSERT_TRUE(files);
        string errors;
        ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
        stored = fromDatabase(errors);
        ASSERT_TRUE(stored) << errors.c_str();
    }
    // Reads the change record alone, without the rows. Its stamp goes up by one with a store and
    // its changeTime ends up in the sources of a configuration read back.
    ConfigChange change() {
        ConfigChange got;
        EXPECT_EQ(0, ConfigDatabase::readConfigChange(db.dataSource.c_str(), got));
        return got;
    }

    // A non-empty skip text in it means that this kind can't be tested here.
    TestDatabase db;
    std::string location;
    ScratchDir dir;
    std::string master;
    MasterConfigData masterData;
    // The test's own connection, for the schema and for looking at tables directly; the
    // ConfigDatabase calls in these tests are given the data source's name instead.
    std::unique_ptr<DBConnection> connection;
    // The same installation as read from its files and as read back from the database; both stay
    // null until storeAndReadBack has run.
    std::unique_ptr<Configuration> files, stored;
    CaptureObj* capture = nullptr;
};

TEST_P(ConfigurationDatabaseTest, TheInstallationStoredAndReadBackIsTheOneItsFilesGive) {
    ASSERT_NO_FATAL_FAILURE(storeAndReadBack());

    // The loop below only goes through the keywords from the files, so equal sizes are needed to
    // show that the database adds none.
    EXPECT_EQ(files->globals().size(), stored->globals().size());
    for (const auto& entry : files->globals()) {
        SCOPED_TRACE(entry.first.c_str());
        auto got = stored->globals().find(entry.first);
        ASSERT_NE(got, stored->globals().end());
        EXPECT_STREQ(entry.second.value.c_str(), got->second.value.c_str());
        EXPECT_STREQ(entry.second.raw.c_str(), got->second.raw.c_str());
    }
    // The rows keep the macro, so a later change of BIN alone would move MASTER too. A store that
    // wrote the expanded value would fail here while the value still compared equal.
    EXPECT_STREQ("$(BIN)/Quivr_master", stored->globals().at("MASTER").raw.c_str()) << "stored as written";
    EXPECT_STREQ("/opt/quivr/bin/Quivr_master", stored->text("MASTER").c_str()) << "expanded on reading";
    EXPECT_EQ(30, stored->integer("SCHEDD_INTERVAL"));
    EXPECT_TRUE(stored->boolean("MACHINE_AUTHENTICATE"));
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++) {
        SCOPED_TRACE(stanzaKindName(kind));
        const StanzaTree& want = files->stanzas();
        const StanzaTree& got = stored->stanzas();
        // The names are compared as a sequence, so a stanza that is there but in another place
        // fails too. Being fatal, the check also guards the lookups by name below.
        ASSERT_EQ(want.names((StanzaKind)kind), got.names((StanzaKind)kind)) << "in file order";
        for (const string& name : want.names((StanzaKind)kind)) {
            const Stanza* a = want.find((StanzaKind)kind, name.c_str());
            const Stanza* b = got.find((StanzaKind)kind, name.c_str());
            // Equal sizes again close the other direction: the loop would not notice a setting
            // found only in the database's stanza. A missing one makes at throw, which fails the
            // test.
            ASSERT_EQ(a->values.size(), b->values.size()) << name.c_str();
            for (const auto& v : a->values)
                EXPECT_STREQ(v.second.value.c_str(), b->values.at(v.first).value.c_str())
                    << name.c_str() << " " << v.first.c_str();
        }
        // Checks the default stanza on its own through defaultStanza: both sides must have one for
        // this kind, or neither.
        EXPECT_EQ(want.defaultStanza((StanzaKind)kind) != nullptr, got.defaultStanza((StanzaKind)kind) != nullptr);
    }
    EXPECT_STREQ("$(RELEASEDIR)/east",
                 stored->stanza("remote-east", StanzaCluster)->own.at("OUTBOUND_HOSTS").raw.c_str());
    EXPECT_EQ(10, stored->stanza("small", StanzaClass)->settings().integer("PRIORITY"));
    EXPECT_STREQ("2:00:00", stored->stanza("large", StanzaClass)->text("WALL_CLOCK_LIMIT").c_str())
        << "from the default stanza";
    EXPECT_FALSE(stored->hostMapText().empty()) << "the host map is the local file";

    // Rows in file order: the configuration file's keywords, then the
    // stanzas as their file has them.
    std::vector<ConfigRow> got = rows();
    ASSERT_FALSE(got.empty());
    // In alphabetical order BIN would come before RELEASEDIR, so this pair shows that the rows
    // follow the file and not the sorted keyword map.
    EXPECT_STREQ("RELEASEDIR", got[0].keyword.c_str());
    EXPECT_STREQ("BIN", got[1].keyword.c_str());
    // Steps over the leading "config" rows to the first stanza row. The bound comes first in the
    // test, so rows without a stanza end the loop instead of reading past the end.
    size_t firstStanza = 0;
    while (firstStanza < got.size() && got[firstStanza].kind == "config") firstStanza++;
    ASSERT_LT(firstStanza, got.size());
    EXPECT_STREQ("machine", got[firstStanza].kind.c_str());
    EXPECT_STREQ("default", got[firstStanza].stanza.c_str());
    EXPECT_STREQ("region", got.back().kind.c_str());

    // The record of the database among the sources (master file,
    // database, host map), with the stamp.
    ASSERT_EQ(3u, stored->sources().size());
    // The reader puts the master file first, the database second and adds the host map last, so
    // the database is at index 1.
    const ConfigSourceFile& record = stored->sources()[1];
    EXPECT_TRUE(record.isDatabase());
    EXPECT_EQ(db.dataSource, record.dataSource().c_str());
    // A database has no file size or modification time. Its record uses size for the stamp, 1
    // after the first store, and modified for the change time.
    EXPECT_EQ(1, (long long)record.size);
    EXPECT_EQ(change().changeTime, (long long)record.modified.tv_sec);
}

TEST_P(ConfigurationDatabaseTest, EveryStoreReplacesTheRowsAndRaisesTheStamp) {
    ASSERT_EQ(0, DBSchema::install(*connection));
    // A fresh schema reads as stamp 0, and a read is refused there instead of giving an empty
    // configuration.
    EXPECT_EQ(0, change().stamp) << "nothing stored yet";
    string errors;
    std::unique_ptr<Configuration> nothing = fromDatabase(errors);
    EXPECT_FALSE(nothing);
    EXPECT_TRUE(contains(errors.c_str(), "holds no configuration")) << errors.c_str();

    std::unique_ptr<Configuration> files = fromFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    EXPECT_EQ(1, change().stamp);
    size_t first = rows().size();
    // Well above the four rows written next, so rows left over from this store would show in the
    // later count.
    EXPECT_GT(first, 30u);

    // Another cluster's configuration: none of the first stays.
    std::vector<ConfigRow> other = {{"config", "", "CLUSTER_NAME", "green"},
                                    {"config", "", "SCHEDD_INTERVAL", "$(TEN)0"},
                                    {"config", "", "TEN", "10"},
                                    {"class", "small", "PRIORITY", "3"}};
    // Writes rows directly, without a Configuration, so the test decides each row's text and
    // order.
    ASSERT_EQ(0, ConfigDatabase::writeConfigurationRows(db.dataSource.c_str(), "green", other, errors))
        << errors.c_str();
    EXPECT_EQ(2, change().stamp);
    EXPECT_EQ(other.size(), rows().size());
    std::unique_ptr<Configuration> green = fromDatabase(errors);
    ASSERT_TRUE(green) << errors.c_str();
    // The row holds "$(TEN)0" and TEN is "10", which gives "100". The row of TEN comes after the
    // one that uses it; this works because the reader collects all global keywords before it
    // expands the first.
    EXPECT_EQ(100, green->integer("SCHEDD_INTERVAL")) << "expanded on reading";
    EXPECT_EQ(nullptr, green->stanza("node-1", StanzaMachine));
    // getDBClusterID takes no data source, so a pool on this database is opened first. TearDown
    // ends it.
    ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 1, 2));
    EXPECT_EQ(2, ConfigDatabase::getDBClusterID("green")) << "made when missing";
    {
        // The inner scope ends tx before the next write, which goes through another connection.
        TxObject tx(connection.get());
        EXPECT_EQ((long long)other.size(), tx.count("TQV_ConfigValue", DBSelection()));
        EXPECT_EQ(1, tx.count("TQV_ConfigChange", DBSelection())) << "one change row";
    }

    // A value too long for its column is refused whole, never cut.
    std::vector<ConfigRow> tooLong = other;
    // One byte more than the column takes, added behind four good rows, so a write that stopped
    // halfway would leave traces.
    tooLong.push_back({"class", "small", "CLASS_COMMENT", std::string(TQV_ConfigValue::VALUE_BYTES + 1, 'x').c_str()});
    EXPECT_NE(0, ConfigDatabase::writeConfigurationRows(db.dataSource.c_str(), "green", tooLong, errors));
    // Stamp and row count are those of the last good write: a refused write neither replaces the
    // old rows nor counts as a change.
    EXPECT_EQ(2, change().stamp);
    EXPECT_EQ(other.size(), rows().size());
}

// A row that would not read as its setting refuses the whole read, named by
// its data source, stanza and keyword; its value is not shown.
TEST_P(ConfigurationDatabaseTest, ARowThatDoesNotReadRefusesTheReadWithoutShowingItsValue) {
    ASSERT_EQ(0, DBSchema::install(*connection));
    // The bad value in each case contains "secret", so one search of the errors tells whether a
    // value got out. The place is the text expected right after the data source's name.
    struct Case {
        const char* name;
        ConfigRow bad;
        const char* place;
    } cases[] = {
        {"a stanza's typed setting", {"machine", "node-1", "GATEWAY", "secret-yes"}, ", stanza machine node-1, keyword GATEWAY"},
        {"a keyword's typed setting", {"config", "", "SCHEDD_INTERVAL", "secret-ten"}, ", keyword SCHEDD_INTERVAL"},
        {"a kind that is none", {"gadget", "g1", "PRIORITY", "secret-ten"}, ", stanza gadget g1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Good rows stand before the bad one, to show that a single bad row refuses the whole
        // configuration. Each write replaces the rows of the case before.
        std::vector<ConfigRow> rowsWritten = {{"config", "", "CLUSTER_NAME", "blue"},
                                              {"class", "large", "PRIORITY", "4"},
                                              c.bad};
        string errors;
        // The write takes the bad row: types and kinds are checked on reading, so this must
        // succeed for the read to have something to refuse.
        ASSERT_EQ(0, ConfigDatabase::writeConfigurationRows(db.dataSource.c_str(), "blue", rowsWritten, errors));
        std::unique_ptr<Configuration> read = fromDatabase(errors);
        EXPECT_FALSE(read);
        // A bad value is named down to its keyword, but an unknown kind only down to its stanza,
        // because the reader gives up on such a row before looking at its setting.
        EXPECT_TRUE(contains(errors.c_str(), "data source " + db.dataSource + c.place)) << errors.c_str();
        EXPECT_FALSE(contains(errors.c_str(), "secret")) << errors.c_str();
    }
}

TEST_P(ConfigurationDatabaseTest, AVersionOneDatabaseUpgradesAndKeepsItsEnergyRows) {
    // Installs the old schema on purpose, so that there is something to upgrade.
    ASSERT_EQ(0, DBSchema::install(*connection, 1));
    EXPECT_EQ(1, DBSchema::installedVersion(*connection));
    {
        TxObject tx(connection.get());
        TQVR_EnergyCoEfficients row;
        // The column mask says which fields of the row take part; here the full row is inserted.
        row._columns = TQVR_EnergyCoEfficients::ALL_COLUMNS;
        row.clusterID = 3;
        row.frequency = 2400000;
        row.coeff_a = 1.5;
        ASSERT_EQ(0, tx.insert(row));
    }
    string errors;
    // An empty list is a valid thing to write: it fails below only for want of tables, and the
    // same call succeeds after the upgrade.
    std::vector<ConfigRow> none;
    EXPECT_NE(0, ConfigDatabase::writeConfigurationRows(db.dataSource.c_str(), "blue", none, errors))
        << "no configuration tables in version 1";
    ASSERT_EQ(0, DBSchema::upgrade(*connection));
    EXPECT_EQ(DBSchema::CURRENT_VERSION, DBSchema::installedVersion(*connection));
    EXPECT_EQ(0, DBSchema::upgrade(*connection)) << "a current database is left as it is";
    TxObject tx(connection.get());
    // The one row inserted under version 1 is still there, so the upgrade added tables without
    // making this one anew.
    EXPECT_EQ(1, tx.count("TQVR_EnergyCoEfficients", DBSelection()));
    EXPECT_EQ(0, ConfigDatabase::writeConfigurationRows(db.dataSource.c_str(), "blue", none, errors))
        << errors.c_str();
}

TEST_P(ConfigurationDatabaseTest, TheRegistryKeepsOneRowPerHostInNameOrder) {
    ASSERT_EQ(0, DBSchema::install(*connection));
    const char* source = db.dataSource.c_str();
    // Hosts are registered against a stored configuration; without one the call fails with -1 and
    // not with a crash or an empty success.
    EXPECT_EQ(-1, ConfigDatabase::registerHost(source, "node-1", "node-1")) << "no configuration stored";
    string errors;
    // A single row is enough to count as a stored configuration for the steps that follow.
    ASSERT_EQ(0, ConfigDatabase::writeConfigurationRows(source, "blue", {{"config", "", "CLUSTER_NAME", "blue"}},
                                                        errors));
    // The steps run in order on one registry, and after is the whole list expected once a step is
    // done, not just its own change. A null host marks the step that dates a row back.
    struct Step {
        const char* name;
        bool add;
        const char* host;
        const char* by;
        std::vector<std::string> after;
    } steps[] = {
        {"a first host", true, "node-2", "node-2", {"node-2"}},
        {"a second, listed in name order", true, "node-1", "node-1", {"node-1", "node-2"}},
        {"an old registration", false, nullptr, nullptr, {"node-1", "node-2"}},
        {"registered again: still one row", true, "node-2", "cfg-host", {"node-1", "node-2"}},
        {"an unknown host deregistered: no error", false, "node-9", nullptr, {"node-1", "node-2"}},
        {"deregistered", false, "node-1", nullptr, {"node-2"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.host == nullptr) {
            // Dated back, so that renewing it shows.
            TxObject tx(connection.get());
            TQV_RegisteredHost old;
            // Only the time column is in the mask, so the update leaves the row's name and
            // registered_by as they were.
            old._columns = TQV_RegisteredHost::TIME_COLUMN;
            // A time far in the past: the next registration must replace it, which a row
            // registered within the same second would not show.
            old.registered_time = 1000;
            DBSelection two;
            two.equal("host_name", "node-2");
            ASSERT_EQ(0, tx.update(old, two));
        } else {
            // Both calls must give 0 in each step, also for the host registered twice and for the
            // unknown one removed.
            EXPECT_EQ(0, s.add ? ConfigDatabase::registerHost(source, s.host, s.by)
                               : ConfigDatabase::deregisterHost(source, s.host));
        }
        std::vector<string> hosts;
        ASSERT_EQ(0, ConfigDatabase::getRegisteredHostList(source, hosts));
        std::vector<std::string> names;
        for (const string& h : hosts) names.push_back(h.c_str());
        EXPECT_EQ(s.after, names);
    }
    {
        // Only node-2 is left by now. It was first registered by itself, dated back to 1000, then
        // registered by cfg-host, so both fields show whether the second call wrote to the
        // existing row.
        TxObject tx(connection.get());
        TQV_RegisteredHost row;
        row._columns = TQV_RegisteredHost::ALL_COLUMNS;
        DBSelection one;
        one.equal("host_name", "node-2");
        ASSERT_EQ(0, tx.query(row, one, true));
        EXPECT_STREQ("cfg-host", row.registered_by) << "the second registration renewed the row";
        EXPECT_GT(row.registered_time, 1000) << "and its time";
    }

    // Two writers of one host at once: both succeed, one row.
    std::vector<std::thread> writers;
    // Neither 0 nor the -1 seen above, so a result that was never written can't pass for success.
    int results[2] = {-5, -5};
    // i is captured by value because the loop changes it while the threads run. Each thread writes
    // its own element of results, so no lock is needed.
    for (int i = 0; i < 2; i++)
        writers.emplace_back([&, i] { results[i] = ConfigDatabase::registerHost(source, "node-7", "node-7"); });
    // The joins must come before results are read and before the vector goes, since destroying a
    // running thread object ends the program.
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    TxObject tx(connection.get());
    DBSelection seven;
    seven.equal("host_name", "node-7");
    EXPECT_EQ(1, tx.count("TQV_RegisteredHost", seven));
}

// The statistics of a configuration in force from the database: what a
// master compares with the database's change times and routes to the
// configurators that ask.
TEST_P(ConfigurationDatabaseTest, TheStatisticsTellAChangeAndTravelAsAnObject) {
    ASSERT_NO_FATAL_FAILURE(storeAndReadBack());
    // Puts the configuration in force, which the statistics below describe. That state is static
    // and outlives the fixture, so the test clears it at its end.
    ASSERT_EQ(1, QvConfig::load(*stored));

    QvConfigStats* inForce = QvConfig::configStats();
    // The cast succeeds only if the statistics are of the database kind, which they must be for a
    // configuration read by fromDatabase.
    QvConfigDBStats* stats = dynamic_cast<QvConfigDBStats*>(inForce);
    ASSERT_NE(nullptr, stats);
    EXPECT_EQ(1, stats->stamp);
    EXPECT_STREQ(db.dataSource.c_str(), stats->data_source.c_str());
    EXPECT_FALSE(stats->isMasterFileChanged());
    // The pointer comes with a reference that the caller gives back, as configStats' does; hence a
    // rel_ref without a get_ref.
    QvConfigDBStats* now = QvConfig::getDBTimes();
    ASSERT_NE(nullptr, now);
    EXPECT_FALSE(stats->differs(*now));
    now->rel_ref("test");

    // On the wire: the type and fields come back as they went.
    Bytes bytes = encoded([&](QvStream& out) { return stats->route(out) != 0; });
    DecodeStream in(bytes);
    Element* decoded = nullptr;
    // Decoding goes through the base type: the stream itself says which class to make, and the
    // cast below checks that it was the right one.
    ASSERT_TRUE(Element::route_decode(*in, decoded));
    QvConfigDBStats* back = dynamic_cast<QvConfigDBStats*>(decoded);
    ASSERT_NE(nullptr, back);
    // A reference is taken on the decoded object here, so that the rel_ref below has one to give
    // back.
    back->get_ref("test");
    EXPECT_FALSE(stats->differs(*back));
    EXPECT_EQ(stats->master_inode, back->master_inode);
    back->rel_ref("test");

    // A new store: the database's times differ from those in force.
    string errors;
    // The same configuration is stored again. Its settings don't change, yet the stamp goes from 1
    // to 2: a change is told by the record of the store, not by comparing contents.
    ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
    now = QvConfig::getDBTimes();
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(2, now->stamp);
    EXPECT_TRUE(stats->differs(*now));
    now->rel_ref("test");
    // An edited master file.
    std::ofstream(master, std::ios::app) << "# edited\n";
    // The stream above is a temporary that closes at the end of its statement, so the added line
    // is on disk before this check.
    EXPECT_TRUE(stats->isMasterFileChanged());
    // This gives back the reference from configStats. stats points to the same object, so it must
    // not be used after this.
    inForce->rel_ref("test");
    // Takes the configuration out of force, so that the next test in this process doesn't start
    // with it.
    QvConfig::initialize();
    EXPECT_EQ(nullptr, QvConfig::configStats());
}

// Each test runs once per kind and carries the kind in its name instead of an index.
INSTANTIATE_TEST_SUITE_P(Databases, ConfigurationDatabaseTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
