// The resource manager's energy-aware management against both test
// databases, on a daemon object in this process that reads a test
// configuration (published in the test's own IPC namespace) and is told
// the database by hand, as no configuration can name one yet: the
// coefficients at configuration and on rereads (with a fake collector of
// the central manager on loopback), the tags read, deleted and expired,
// the tag query and deletion as transactions on a socket pair, and the
// registered-hosts merge over the host list seam.
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSegments.h"
#include "DBTestSupport.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "QueryClusters.h"
#include "QueryEnergyTags.h"
#include "QueryRegisteredHostsInboundTransaction.h"
#include "ResMgrDaemon.h"
#include "RmDeleteETagCmdInboundTransaction.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "UserCommand.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityUsers.h"
#include "job/QueryParms.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TxObject.h"
#include "support/CapturePrinter.h"
#include "support/PrivateIpc.h"
#include "support/StreamPair.h"
#include "support/WaitUntil.h"
#include "thread/SemaphoreConfig.h"
#include "util/RoutableContainer.h"
#include "util/UiList.h"

namespace {

// The id stored for the cluster "blue", and used in the coefficient and tag rows, so that the
// daemon finds them through its cluster name.
const int kCluster = 3;
const int COLLECTOR_PORT = 9612;
// The start of the year 2100 in UTC, in seconds since 1970. It is above 2147483647, so a time cut
// to 32 signed bits on its way would not survive.
const long long Y2100 = 4102444800LL;
// Marks a case in which the client must find no answer. It differs from the acks 1 and -1 that the
// other cases expect.
const int FakeNoAnswer = -100;

// Makes the daemon's configuration and energy steps callable from the tests, and answers its two
// database questions from a string that a test sets.
class EnergyDaemon : public ResMgrDaemon {
public:
    using QvNetProcess::installHostMap;
    using QvNetProcess::readConfiguration;
    using ResMgrDaemon::configEnergy;
    using ResMgrDaemon::reconfigEnergy;
    using ResMgrDaemon::setEnergyTagTimer;
    // With an empty source, create_db_connection() gives null and configEnergy() stops at its
    // first warning.
    bool databaseConfigured() override { return !source.empty(); }
    string databaseSource() override { return source.c_str(); }
    int tagTimerInterval() { return _eng_timer.getInterval(); }
    std::string source;
};

// One daemon serves all tests of the program. It is made once, before the first of them, and is
// not replaced in between, so a fixture has to undo what it changes in it.
class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new EnergyDaemon; }
    static EnergyDaemon* daemon;
};
EnergyDaemon* DaemonEnvironment::daemon = nullptr;
// Registered during static initialisation, so it is in place before the tests are run; googletest
// owns the environment.
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

// Usable only once the environment's SetUp() has run; before that the pointer is null.
EnergyDaemon& resd() { return *DaemonEnvironment::daemon; }

// Gives -1 for a user the system lacks, which SetUp() turns into a skip.
int uidOf(const char* user) {
    struct passwd* p = getpwnam(user);
    return p ? (int)p->pw_uid : -1;
}

void writeLocation(const std::string& path, const TestDatabase& db) {
    // An existing file would keep its old mode when reopened, so it is removed first.
    unlink(path.c_str());
    std::ofstream out(path);
    out << "kind = " << db.kind << "\ndsn = " << db.dataSource << "\n";
    if (!db.user.empty()) out << "user = " << db.user << "\n";
    if (!db.password.empty()) out << "password = " << db.password << "\n";
    // Closed here so that the text is written out before the daemon's code reads the file.
    out.close();
    // Readable by the owner alone, as the file can hold a password.
    chmod(path.c_str(), 0600);
}

// One row of the tag table, not one tag: a tag with three frequencies takes three of these with
// the same name, uid and step.
struct TagRow {
    std::string name;
    int uid;
    std::string step;
    int frequency;
    long long last_used;
};

// Runs the energy code against a fresh database for each test, with the kind of database as the
// parameter. The test writes rows through its own connection while the daemon reads them through
// the pool, so what the daemon sees has really been stored.
class ResMgrEnergyDBTest : public ::testing::TestWithParam<const char*> {
protected:
    ResMgrEnergyDBTest()
        : block(qvharness::LoopbackBlock::currentTestName()), tree(qvharness::LoopbackBlock::currentTestName()),
          config(block, tree.root(), 0), segments(block, config) {}

    // The order matters. The configuration supplies the cluster, the location file and the source
    // must be set before a connection is opened, the schema must exist before rows are inserted,
    // and the cluster's row must be there before configEnergy() looks up its id.
    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        if (uidOf("nobody") < 0 || uidOf("daemon") < 0 || uidOf("bin") < 0) GTEST_SKIP() << "users missing";
        config.setMachines({"enA", "enB"});
        // enC and enE become members of rack1 through their stanzas below; enD gets an address but
        // no stanza.
        for (const char* h : {"enC", "enD", "enE"}) block.addHost(h);
        config.set("CLUSTER_NAME", "blue");
        // In days: the stale tag test reckons with 48 hours.
        config.set("STALE_ENERGY_TAG_CLEANUP", "2");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.setStanza("enC", {"type = machine", "machine_group = rack1"});
        config.setStanza("enE", {"type = machine", "machine_group = rack1"});
        config.setStanza("rack1", {"type = machine_group"});
        ASSERT_NO_FATAL_FAILURE(read());

        db = DBTestEnvironment::fresh(GetParam(), true);
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        location = DBTestEnvironment::directory() + "/cfgloc-resmgr-energy";
        writeLocation(location, db);
        setCfglocPath(location.c_str());
        resd().source = db.dataSource;
        // Opened through the daemon, which gives null unless source has been set.
        conn.reset(resd().create_db_connection());
        ASSERT_TRUE(conn != nullptr);
        ASSERT_EQ(0, DBSchema::install(*conn));
        // readCoeffsFromDB() takes its connection from this pool, not from conn.
        ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 2, 5));
        insertCluster(kCluster, "blue");
        // There is no coefficient row yet, so this run finds the cluster's id and leaves the flag
        // off.
        resd().configEnergy("test");
        ASSERT_EQ(kCluster, resd().localClusterId());
    }
    // Googletest calls this after a skipped or failed SetUp() too, so it must cope with a missing
    // cluster, an empty location and a database that was never made.
    void TearDown() override {
        DBTestEnvironment::failFetch(0);
        ConfigDatabase::setRegisteredHostSource(nullptr);
        // The pool and the test's connection are closed before the database is dropped, since a
        // PostgreSQL server refuses to drop a database that is in use.
        ConfigDatabase::terminateDBConnectionPool();
        conn.reset();
        resd().source.clear();
        // Switched off so that the flag is not carried into the next test by the shared daemon.
        if (QvConfig::this_cluster != nullptr) QvConfig::this_cluster->setEnergyAwareEnabled(0);
        setCfglocPath(nullptr);
        if (!location.empty()) unlink(location.c_str());
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
        unsetenv("QUIVR_CONFIG");
    }

    // Publishes the configuration as it stands now and has the daemon read it. Tests call it again
    // after changing a stanza, which makes it a reread.
    void read() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile("enA").c_str(), 1);
        // Held over the read, the host map and the filing of machines, so that the three make one
        // change.
        SemaphoreConfig::lockConfigWrite("test");
        int rc = resd().readConfiguration();
        if (rc == 0) {
            resd().installHostMap();  // the fake collector's address
            resd().init_params();     // files the machines into their groups
        }
        SemaphoreConfig::unlockConfig("test");
        // Checked after the unlock: a failing ASSERT returns at once and would leave the
        // configuration locked.
        ASSERT_EQ(0, rc);
    }

    void insertCluster(int id, const char* name) {
        TxObject tx(conn.get());
        TQV_Cluster row;
        row._columns = TQV_Cluster::ALL_COLUMNS;
        row.clusterID = id;
        row.set_cluster_name(name);
        ASSERT_EQ(0, tx.insert(row));
    }
    // Adds one row for the cluster; calling it with two frequencies gives a set of two.
    void insertCoefficients(int frequency) {
        TxObject tx(conn.get());
        TQVR_EnergyCoEfficients r;
        r._columns = TQVR_EnergyCoEfficients::ALL_COLUMNS;
        r.clusterID = kCluster;
        r.frequency = frequency;
        r.coeff_a = 1;
        r.coeff_b = 2;
        r.coeff_c = 3;
        r.coeff_d = 4;
        r.coeff_e = 5;
        // Derived from the frequency so that a test can recognise the row: 2400000 gives 2400.0
        // and 1200000 gives 1200.0.
        r.coeff_f = frequency / 1000.0;
        ASSERT_EQ(0, tx.insert(r));
    }
    void deleteAll(DBObj& record) {
        TxObject tx(conn.get());
        // An empty selection restricts nothing, so the whole table of the record's type is
        // emptied. A table that was empty already gives DB_NO_DATA, which is accepted.
        int rc = tx.del(record, DBSelection());
        ASSERT_TRUE(rc == DB_SUCCESS || rc == DB_NO_DATA) << rc;
    }
    void insertTags(const std::vector<TagRow>& rows) {
        TxObject tx(conn.get());
        for (const TagRow& t : rows) {
            TQVR_EnergyPolicyTag r;
            r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
            r.clusterID = kCluster;
            r.set_energy_tag_name(t.name.c_str());
            r.userid = t.uid;
            // Deliberately no user the tests ask for: when a request for "nobody" finds the row,
            // the match was made by uid and not by this column.
            r.set_user_name("someone");
            r.set_job_step_id(t.step.c_str());
            r.frequency = t.frequency;
            r.last_used_time = t.last_used;
            // Varies with the frequency, 2400000 giving 240.0, while the other figures are the
            // same in every row.
            r.predicted_power = t.frequency / 10000.0;
            r.energy_saving_pct = 0.01;
            r.perf_degrad_pct = 0.02;
            r.predicted_elapse_time = 100;
            ASSERT_EQ(0, tx.insert(r));
        }
    }
    // The stored tag names with their uid ("name/uid"), in name order.
    std::vector<std::string> storedNames() {
        std::vector<std::string> out;
        TxObject tx(conn.get());
        TQVR_EnergyPolicyTag r;
        r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
        DBSelection where;
        where.equal("clusterID", kCluster).orderBy("energy_tag_name").orderBy("userid").orderBy("frequency");
        // A query without rows and a failed query both give an empty list.
        if (tx.query(r, where, true) != DB_SUCCESS) return out;
        while (tx.fetch(r) == DB_SUCCESS) {
            std::string one = std::string(r.energy_tag_name) + "/" + std::to_string(r.userid);
            // The ordering puts the rows of one tag next to each other, so comparing with the last
            // entry is enough. Three rows of "fast" with one uid give a single "fast/uid".
            if (out.empty() || out.back() != one) out.push_back(one);
        }
        tx.close(r);
        return out;
    }
    // The registry keeps its machines: no reference is needed.
    static QvMachine* machine(const char* name) { return dynamic_cast<QvMachine*>(Machine::find_machine(name)); }

    // The declaration order is needed: config is built from block and tree, and segments from
    // block and config, so they have to follow what they use.
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
    TestDatabase db;
    std::string location;
    // For the test's own inserts, deletions and checks. It is reset in TearDown() before the
    // database is dropped.
    std::unique_ptr<DBConnection> conn;
};

// Configuration: no coefficient row leaves the feature off; rows switch it
// on and mark the current machines; a cluster the cluster table lacks gives
// the error and the warning.
TEST_P(ResMgrEnergyDBTest, ConfigurationFollowsTheCoefficientsOfTheCluster) {
    QvCluster* cluster = QvConfig::this_cluster;
    ASSERT_NE(nullptr, cluster);
    EXPECT_EQ(0, cluster->energyAwareEnabled()) << "no coefficient row";

    // Two frequencies make two rows, and so the size of 2 expected below.
    insertCoefficients(2400000);
    insertCoefficients(1200000);
    CapturedDefault captured(D_ALWAYS);
    resd().configEnergy("config");
    EXPECT_EQ(1, cluster->energyAwareEnabled());
    ASSERT_TRUE(cluster->energyCoefficients() != nullptr);
    EXPECT_EQ(2, cluster->energyCoefficients()->size());
    for (const char* name : {"enA", "enB", "enC"}) {
        QvMachine* m = machine(name);
        ASSERT_NE(nullptr, m) << name;
        EXPECT_EQ(1, m->get_energy_aware_enabled()) << name;
        // The change bit tells a value set by configEnergy() from one that was 1 all along.
        EXPECT_TRUE(m->changeBits().isSet(QV_VarMachineEnergyAwareEnabled)) << name;
    }
    EXPECT_EQ(0, captured.log().count("energy aware management will be disabled")) << captured.log().all();

    TQV_Cluster clusters;
    // With the cluster table empty no id is found. The coefficient rows are still there but cannot
    // be reached, so lookUpCoefficients() logs the error and configEnergy() the warning, once
    // each.
    deleteAll(clusters);
    resd().configEnergy("config");
    EXPECT_EQ(-1, resd().localClusterId());
    EXPECT_EQ(1, captured.log().count("Error: config: Failed to get clusterID from table TQV_Cluster"));
    EXPECT_EQ(1, captured.log().count(
                     "Warning: config: Failed to read coefficients from DB, energy aware management will be disabled."));
}

// Rereads: new rows while the flag stays on are not applied and nothing
// is sent, nor when nothing changed; rows gone switch the flag off and send
// one energy information, coded with the flag 0.
TEST_P(ResMgrEnergyDBTest, RereadsTellTheCentralManagerOnlyOfAChangeOfTheFlag) {
    insertCoefficients(2400000);
    resd().configEnergy("config");
    qvharness::FakePeer collector(block, "enB");
    // The collector listens before the daemon is told of its central manager, so that the first
    // attempt can already reach it.
    ASSERT_TRUE(collector.listen(COLLECTOR_PORT));
    // The queues and the manager must be in place before the rereads, because
    // forwardEnergyAwareInfo() queues to them.
    resd().init_queues();
    resd().cmChange(string("enB"));
    Machine* manager = Machine::find_machine("enB");
    ASSERT_NE(nullptr, manager);
    manager->setLastKnownVersion(230);  // as its header at 230 would

    CapturedDefault captured(D_ALWAYS);
    // The reread finds two rows, but the flag is 1 before and after, so reconfigEnergy() returns
    // before it hands them to the cluster. The size stays 1.
    insertCoefficients(1200000);
    resd().reconfigEnergy("reconfig");
    EXPECT_EQ(1, QvConfig::this_cluster->energyCoefficients()->size()) << "new rows are not applied";
    // Nothing has changed since the last reread; a transaction queued here would show in the count
    // at the end.
    resd().reconfigEnergy("reconfig");
    TQVR_EnergyCoEfficients rows;
    // Without rows readCoeffsFromDB() gives null and the next reread takes the flag from 1 to 0,
    // the one change that is forwarded.
    deleteAll(rows);
    resd().reconfigEnergy("reconfig");
    EXPECT_EQ(0, QvConfig::this_cluster->energyAwareEnabled());
    // Picks the well-formed energy transactions out of everything the collector has received so
    // far; it is evaluated again on each poll of the wait.
    auto energyInfo = [&] {
        std::vector<qvharness::Received> got;
        for (const qvharness::Received& r : collector.journal())
            if (!r.malformed && r.code == SendEnergyAwareInfoTransaction) got.push_back(r);
        return got;
    };
    ASSERT_TRUE(qvharness::waitUntil([&] { return energyInfo().size() >= 1; }, 15000)) << captured.log().all();
    // The queue sends in order: an earlier one would have come first.
    std::vector<qvharness::Received> got = energyInfo();
    ASSERT_EQ(1u, got.size());
    ASSERT_GE(got[0].body.size(), 2u);
    // The first word is the flag and the next is 1 for the single coefficient row, which the
    // cluster keeps when it is switched off.
    EXPECT_EQ(0u, got[0].body[0]) << "off when coded";
    EXPECT_EQ(1u, got[0].body[1]) << "the coefficients it had";
    resd().cmChange(string("enD"));  // nobody there: nothing more to send
}

// The tags of one table of rows: reading merges a tag's frequencies in
// descending order; deletions by job id, step id, host name, deadline and
// literal names.
TEST_P(ResMgrEnergyDBTest, TagsAreReadAndDeletedAsTheRequestSelects) {
    int ann = uidOf("nobody"), bob = uidOf("daemon");
    const long long now = (long long)time(nullptr);
    // Eleven rows make nine tags: the three rows of ann's "fast" are one tag, while bob's "fast"
    // is another because the uid differs. Several rows are near misses for the cases below:
    // "c1.50.0" begins like the job "c1.5", and "axb" and "hXst.7.0" would match "a%b" and
    // "h%st.7" if % were a wildcard.
    const std::vector<TagRow> rows = {
        {"fast", ann, "c1.5.0", 1200000, now - 100},  {"fast", ann, "c1.5.0", 2400000, now - 50},
        {"fast", ann, "c1.5.0", 1800000, now - 70},   {"slow", ann, "c1.5.1", 1200000, now - 100},
        {"other", ann, "c1.50.0", 1200000, now - 100}, {"late", ann, "c1.6.0", 1200000, Y2100 + 100},
        {"early", ann, "c1.6.0", 1200000, Y2100 - 100}, {"a%b", ann, "h%st.7.0", 1200000, now},
        {"axb", ann, "hXst.7.0", 1200000, now},        {"o'k", ann, "h_st.8.0", 1200000, now},
        {"fast", bob, "c2.1.0", 1200000, now},
    };
    {
        ASSERT_NO_FATAL_FAILURE(insertTags(rows));
        // The job list stays empty, which leaves the selection to the user and the tag name.
        Vector<string> users(0, 5), names(0, 5), jobs(0, 5);
        users.insert("nobody");
        names.insert("fast");
        ResMgrDaemon::EnergyTags tags = resd().readETagsFromDB(users, names, jobs);
        ASSERT_EQ(1u, tags.size());
        ASSERT_EQ(3, tags[0]->size());
        // The rows went in as 1200000, 2400000, 1800000, so this order comes from the reading and
        // not from the insertion.
        EXPECT_EQ(2400000, tags[0]->row(0).frequency);
        EXPECT_EQ(1800000, tags[0]->row(1).frequency);
        EXPECT_EQ(1200000, tags[0]->row(2).frequency);
        // The row with 2400000 was last used at now - 50, and it is the first one after sorting.
        EXPECT_EQ(now - 50, (long long)tags[0]->last_update) << "the first row's";
        EXPECT_EQ(9u, resd().readAllETagsFromDB().size());
        TQVR_EnergyPolicyTag all;
        deleteAll(all);
    }
    struct Case {
        const char* name;
        std::string user, tag, job;
        // 0 sets no limit: the job and name cases delete tags whatever their last use.
        long long deadline;
        // Counts tags, not rows: job "c1.5" removes three rows of "fast" and one of "slow" and
        // gives 2. A known user without a match gives 0; a bare host name or an unknown user gives
        // -1.
        int result;
        // Listed by tag name, as storedNames() orders them, because the vectors are compared
        // element by element.
        std::vector<std::string> gone;
    } cases[] = {
        {"a job id: its steps", "nobody", "", "c1.5", 0, 2, {"fast/" + std::to_string(ann), "slow/" + std::to_string(ann)}},
        {"a step id: that step", "nobody", "", "c1.5.1", 0, 1, {"slow/" + std::to_string(ann)}},
        {"a bare host name: nothing", "nobody", "", "c1", 0, -1, {}},
        {"an empty name and a deadline past 2038", "nobody", "", "", Y2100, 7,
         {"a%b/" + std::to_string(ann), "axb/" + std::to_string(ann), "early/" + std::to_string(ann),
          "fast/" + std::to_string(ann), "o'k/" + std::to_string(ann), "other/" + std::to_string(ann),
          "slow/" + std::to_string(ann)}},
        {"a name with % is literal", "nobody", "a%b", "", 0, 1, {"a%b/" + std::to_string(ann)}},
        {"a job id with % is literal", "nobody", "", "h%st.7", 0, 1, {"a%b/" + std::to_string(ann)}},
        {"a job id with _ is literal", "nobody", "", "h_st.8", 0, 1, {"o'k/" + std::to_string(ann)}},
        {"a name with a quote", "nobody", "o'k", "", 0, 1, {"o'k/" + std::to_string(ann)}},
        {"another user's name", "daemon", "slow", "", 0, 0, {}},
        {"an unknown user", "qv_no_such_user", "fast", "", 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQVR_EnergyPolicyTag all;
        // The table is emptied and filled again for each case, so no deletion carries over into
        // the next one.
        deleteAll(all);
        ASSERT_NO_FATAL_FAILURE(insertTags(rows));
        std::vector<std::string> before = storedNames();
        EXPECT_EQ(c.result, resd().removeETagsFromDB(string(c.user.c_str()), string(c.tag.c_str()),
                                                     string(c.job.c_str()), c.deadline));
        std::vector<std::string> after = storedNames();
        std::vector<std::string> gone;
        // Also shows what a deletion took beyond its selection, which the result alone would not
        // name.
        for (const std::string& b : before)
            if (std::find(after.begin(), after.end(), b) == after.end()) gone.push_back(b);
        EXPECT_EQ(c.gone, gone);
    }
}

// Stale tags: with an age of 2 days the run deletes what was last used 48
// hours ago or earlier; the timer runs every hour (10 s under ENERGYTEST),
// never with an age of 0.
TEST_P(ResMgrEnergyDBTest, StaleTagsGoAfterTheirAge) {
    int ann = uidOf("nobody");
    const long long now = (long long)time(nullptr);
    // Two days are 172800 seconds. "old" was last used 172805 seconds ago and goes with both its
    // frequencies; "fresh" at 47 hours, 169200 seconds, stays.
    ASSERT_NO_FATAL_FAILURE(insertTags({{"old", ann, "c1.1.0", 1200000, now - 2 * 86400 - 5},
                                        {"old", ann, "c1.1.0", 2400000, now - 2 * 86400 - 5},
                                        {"fresh", ann, "c1.2.0", 1200000, now - 47 * 3600}}));
    resd().manage_stale_tag();
    EXPECT_EQ((std::vector<std::string>{"fresh/" + std::to_string(ann)}), storedNames());

    resd().setEnergyTagTimer(QvConfig::this_cluster);
    EXPECT_EQ(3600000, resd().tagTimerInterval());
    // Set to an empty string on purpose: the variable's presence decides, not its value.
    setenv("ENERGYTEST", "", 1);
    resd().setEnergyTagTimer(QvConfig::this_cluster);
    unsetenv("ENERGYTEST");
    EXPECT_EQ(10000, resd().tagTimerInterval());
    // A new cluster has a cleanup age of 0, which is below 1 and gives the interval 0. It is
    // reference counted, so it is released with rel_ref() and not deleted.
    QvCluster* unset = new QvCluster();
    unset->get_ref("test");
    resd().setEnergyTagTimer(unset);
    EXPECT_EQ(0, resd().tagTimerInterval()) << "an age of 0";
    unset->rel_ref("test");
}

// A read that breaks off must give no tags at all, not a tag that lacks some of its frequencies.
TEST_P(ResMgrEnergyDBTest, AFetchFailingHalfWayReadsNoTags) {
    int ann = uidOf("nobody");
    ASSERT_NO_FATAL_FAILURE(
        insertTags({{"half", ann, "c1.1.0", 1200000, 1}, {"half", ann, "c1.1.0", 1800000, 1}, {"half", ann, "c1.1.0", 2400000, 1}}));
    CapturedDefault captured(D_ALWAYS);
    // Set after the inserts, so that the fault strikes while the three rows are being read. It
    // works once: the second read gets all three and merges them into one tag.
    DBTestEnvironment::failFetch(2);
    EXPECT_TRUE(resd().readAllETagsFromDB().empty());
    EXPECT_EQ(1, captured.log().count("Not all energy policy tag records are read out from DB"));
    EXPECT_EQ(1u, resd().readAllETagsFromDB().size()) << "the fault was used up";
}

// The tag query and the deletion as transactions on a socket pair, the
// deletion's peer verified as the table's user.
class TransactionsOnAPair : public ResMgrEnergyDBTest {
protected:
    void SetUp() override {
        ResMgrEnergyDBTest::SetUp();
        // A skip or a fatal failure in the base returns only from the base's function, so it has
        // to be tested here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // Needed because the base leaves the flag off, and QueryEnergyTags would then answer -2
        // instead of a count.
        insertCoefficients(2400000);
        resd().configEnergy("config");
        sender = Machine::find_machine("enA");
        ASSERT_NE(nullptr, sender);
    }
    void TearDown() override {
        // The installed users are not part of the fixture and would outlast the test, so the list
        // is emptied even where a test installed none.
        SecurityUsers::install({}, "");
        ResMgrEnergyDBTest::TearDown();
    }
    // Whether an answer is waiting on the client's end.
    static bool answered(StreamPair& pair) {
        struct pollfd p = {pair.clientFd->fd(), POLLIN, 0};
        // A timeout of 0 looks without waiting, so the result means something only after the
        // transaction has run to its end.
        return poll(&p, 1, 0) == 1;
    }
    // Stands for the machine the request comes from. The registry keeps it, so it is not released
    // here.
    Machine* sender = nullptr;
};

TEST_P(TransactionsOnAPair, TheTagQueryAnswersTheCountAndTheTags) {
    int ann = uidOf("nobody");
    // Two rows with the same name, uid and step: one tag of size 2 in the answer.
    ASSERT_NO_FATAL_FAILURE(insertTags({{"fast", ann, "c1.5.0", 1200000, 10}, {"fast", ann, "c1.5.0", 2400000, 10}}));
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        int count;
    } cases[] = {{"a matching tag", {"fast"}, 1}, {"no matching tag", {"none"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamPair pair;
        pair.clientFd->limitTo(10);
        pair.server->verifiedIdentity((uid_t)ann, 0, "nobody");
        QueryParms* parms = new QueryParms();
        parms->get_ref("test");
        // Without the QUERY_ALL bit do_command() selects by the lists, which is what lets the
        // second case find nothing.
        parms->flag = UserCommand::QUERY_HOST;
        parms->user_list.insert("nobody");
        for (const std::string& t : c.tags) parms->etag_list.insert(t.c_str());
        Element* e = parms;
        ASSERT_TRUE(e->route(*pair.client) && pair.client->endofrecord(TRUE));
        parms->rel_ref("test");
        // The request already waits in the socket, so the transaction can read it and answer
        // within this call; the client reads afterwards in the same thread.
        CommandDriver<QueryEnergyTags>::run(*pair.server, sender, nullptr);
        pair.client->decode();
        int count = -1;
        ASSERT_TRUE(pair.client->route(count));
        EXPECT_EQ(c.count, count);
        // With a count of 0 nothing is read here and the ending integer comes next.
        for (int i = 0; i < count; i++) {
            QvEnergyTag tag;
            ASSERT_TRUE(tag.route(*pair.client));
            EXPECT_EQ("fast", std::string(tag.energy_tag_name.c_str()));
            EXPECT_EQ(2, tag.size());
        }
        // The ending integer travels as a type word and a value. Finding them here also shows that
        // the tags used up exactly their own words.
        int tag_type = 0, ending = -1;
        EXPECT_TRUE(pair.client->route(tag_type) && pair.client->route(ending)) << "the ending integer";
        EXPECT_EQ(29, tag_type);
    }
}

// The coefficient request: 0 alone while energy-aware management is off,
// 1 alone while it is on without coefficients, 1 and the coefficients once
// the cluster has them; the cluster query's energy information is the flag
// and the coefficients, then the ending integer.
TEST_P(ResMgrEnergyDBTest, TheCoefficientRequestAndTheClusterQueryAnswerTheFlagAndTheCoefficients) {
    Machine* asker = Machine::find_machine("enA");
    ASSERT_NE(nullptr, asker);
    QvCluster* cluster = QvConfig::this_cluster;
    struct Case {
        const char* name;
        int on;
        bool rows;
    } cases[] = {{"off", 0, false}, {"on without coefficients", 1, false}, {"on with coefficients", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rows) {
            insertCoefficients(2400000);
            resd().configEnergy("config");
        }
        // Set directly because configEnergy() always sets the flag and the coefficients together
        // and could not produce the flag alone.
        cluster->setEnergyAwareEnabled(c.on);
        StreamPair pair;
        pair.clientFd->limitTo(10);
        pair.server->verifiedIdentity(0, 0, "root");
        CommandDriver<GetEnergyCoEfficientsCommand>::run(*pair.server, asker, nullptr);
        pair.client->decode();
        int flag = -1;
        ASSERT_TRUE(pair.client->route(flag));
        EXPECT_EQ(c.on, flag);
        if (c.rows) {
            QvCoEfficients got;
            ASSERT_TRUE(got.route(*pair.client));
            ASSERT_EQ(1, got.size());
            EXPECT_EQ(2400000, got.row(0).frequency);
            // 2400000 / 1000.0, the value insertCoefficients() derived, so the last of the seven
            // values has kept its place through the database and the stream.
            EXPECT_DOUBLE_EQ(2400.0, got.row(0).f);
        }
        int more = 0;
        EXPECT_FALSE(pair.client->route(more)) << "the record ends there";
    }
    // The cluster query builds on the state the last case left: the flag on and one coefficient
    // row.
    StreamPair pair;
    pair.clientFd->limitTo(10);
    pair.server->verifiedIdentity(0, 0, "root");
    QueryParms* parms = new QueryParms();
    parms->get_ref("test");
    parms->flag = UserCommand::QUERY_ENERGY;
    Element* e = parms;
    ASSERT_TRUE(e->route(*pair.client) && pair.client->endofrecord(TRUE));
    parms->rel_ref("test");
    CommandDriver<QueryClusters>::run(*pair.server, asker, nullptr);
    pair.client->decode();
    int flag = -1, tag_type = 0;
    QvCoEfficients got;
    // Read in the order of the answer: the flag, the coefficients, then the type word of the
    // ending integer.
    ASSERT_TRUE(pair.client->route(flag) && got.route(*pair.client) && pair.client->route(tag_type));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, got.size());
    EXPECT_EQ(29, tag_type) << "the ending integer";
}

// Who may delete: the named user, an administrator, the daemon's own tags
// (an empty name) only an administrator; an unverified peer and a request
// with a field missing get no answer.
TEST_P(TransactionsOnAPair, OnlyTheOwnerOrAnAdministratorDeletes) {
    // "bin" is the one administrator in this test; "nobody" and "daemon" are ordinary users.
    SecurityUsers::install({"bin"}, "");
    int ann = uidOf("nobody");
    // The daemon runs in this process, so its own tags are those under this process's uid.
    int own = (int)getuid();
    struct Case {
        const char* name;
        const char* peer;  // verified user; null: none
        const char* user;
        int ack;
        bool deleted;
    } cases[] = {
        {"the owner", "nobody", "nobody", 1, true},
        {"another user", "daemon", "nobody", -1, false},
        {"an administrator", "bin", "nobody", 1, true},
        {"an unverified peer", nullptr, "nobody", FakeNoAnswer, false},
        {"the daemon's own, by an administrator", "bin", "", 1, true},
        {"the daemon's own, by a user", "nobody", "", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQVR_EnergyPolicyTag all;
        deleteAll(all);
        // An empty user name stands for the daemon's own uid. The row is stored under the uid that
        // the request will mean, so that a refused deletion had something it could have deleted.
        int owner = *c.user ? ann : own;
        ASSERT_NO_FATAL_FAILURE(insertTags({{"fast", owner, "c1.5.0", 1200000, 10}}));
        StreamPair pair;
        pair.clientFd->limitTo(10);
        // Leaving this out is what makes the peer unverified.
        if (c.peer != nullptr) pair.server->verifiedIdentity((uid_t)uidOf(c.peer), 0, c.peer);
        pair.client->encode();
        string user(c.user), job(""), tag("fast");
        long long deadline = 0;
        // The fields go in the order user, job, tag, deadline, and all four belong to a complete
        // request.
        ASSERT_TRUE(pair.client->route(user) && pair.client->route(job) && pair.client->route(tag) &&
                    pair.client->route(deadline) && pair.client->endofrecord(TRUE));
        CommandDriver<RmDeleteETagCmdInboundTransaction>::run(*pair.server, sender, nullptr);
        if (c.ack == FakeNoAnswer) {
            // The transaction has finished by now, so an empty socket means that no answer was
            // written.
            EXPECT_FALSE(answered(pair));
        } else {
            pair.client->decode();
            int ack = 0;
            ASSERT_TRUE(pair.client->route(ack));
            EXPECT_EQ(c.ack, ack);
        }
        // The table is checked in each case, so a refusal must also leave the tag in place and not
        // merely answer -1.
        EXPECT_EQ(c.deleted, storedNames().empty());
    }
    {
        // The deadline travels as 64 bits: past 2038 only the older tag goes.
        TQVR_EnergyPolicyTag all;
        deleteAll(all);
        ASSERT_NO_FATAL_FAILURE(insertTags({{"early", ann, "c1.5.0", 1200000, Y2100 - 100},
                                            {"late", ann, "c1.5.0", 1200000, Y2100 + 100}}));
        StreamPair pair;
        pair.clientFd->limitTo(10);
        pair.server->verifiedIdentity((uid_t)ann, 0, "nobody");
        // Job and tag are empty, so the deadline alone chooses among the user's tags.
        string user("nobody"), job(""), tag("");
        // Lies between the two rows, 100 seconds from either. Cut to 32 signed bits it would be
        // -192522496 and no longer separate them.
        long long deadline = Y2100;
        ASSERT_TRUE(pair.client->route(user) && pair.client->route(job) && pair.client->route(tag) &&
                    pair.client->route(deadline) && pair.client->endofrecord(TRUE));
        CommandDriver<RmDeleteETagCmdInboundTransaction>::run(*pair.server, sender, nullptr);
        pair.client->decode();
        int ack = 0;
        ASSERT_TRUE(pair.client->route(ack));
        EXPECT_EQ(1, ack);
        EXPECT_EQ((std::vector<std::string>{"late/" + std::to_string(ann)}), storedNames());
    }
    StreamPair pair;
    pair.server->verifiedIdentity((uid_t)ann, 0, "nobody");
    string user("nobody");
    // The record ends after the user, so the job, the tag and the deadline are missing. The
    // transaction returns 0 and must not answer with a refusal either.
    ASSERT_TRUE(pair.client->route(user) && pair.client->endofrecord(TRUE));
    EXPECT_EQ(0, CommandDriver<RmDeleteETagCmdInboundTransaction>::run(*pair.server, sender, nullptr));
    EXPECT_FALSE(answered(pair)) << "no answer to a request with a field missing";
}

// The registered hosts: the database's list, then each current group
// member not listed yet, once; a member that a reread took out of the
// configuration is not merged.
TEST_P(ResMgrEnergyDBTest, RegisteredHostsMergeTheCurrentGroupMembers) {
    Machine* asker = Machine::find_machine("enA");
    ASSERT_NE(nullptr, asker);
    auto ask = [&](const std::vector<std::string>& listed, std::vector<std::string>& names) {
        // The list is captured by value because the source stays installed after this call, until
        // the next one replaces it or TearDown() removes it.
        ConfigDatabase::setRegisteredHostSource([listed](std::vector<string>& hosts) {
            for (const std::string& h : listed) hosts.push_back(h.c_str());
            return 0;
        });
        StreamPair pair;
        pair.clientFd->limitTo(10);
        pair.server->verifiedIdentity(0, 0, "root");
        CommandDriver<QueryRegisteredHostsInboundTransaction>::run(*pair.server, asker, nullptr);
        pair.client->decode();
        // Decodes the whole answer as one container; the failing read after it shows that nothing
        // follows the names.
        RoutableContainer<std::vector<string>, string> got;
        ASSERT_TRUE(got.route(*pair.client));
        int more = 0;
        EXPECT_FALSE(pair.client->route(more)) << "the end of record follows the names";
        for (const string& s : got) names.push_back(s.c_str());
    };
    // Listed hosts keep their place and the missing members follow in the order enE, enC. In the
    // first case enC is listed already, so only enE is added. enA belongs to no group and appears
    // only when listed.
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::vector<std::string> expected;
    } cases[] = {
        {"a host listed and a member: once", {"enC", "far"}, {"enC", "far", "enE"}},
        {"an empty list: the members", {}, {"enE", "enC"}},
        {"machines of no group only when listed", {"enA"}, {"enA", "enE", "enC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        ASSERT_NO_FATAL_FAILURE(ask(c.listed, names));
        EXPECT_EQ(c.expected, names);
    }
    // The name keeps a stanza but is no longer a machine, so after the reread enE is not current,
    // although it was a member of rack1 before.
    config.setStanza("enE", {"type = class"});
    ASSERT_NO_FATAL_FAILURE(read());
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(ask({}, names));
    EXPECT_EQ((std::vector<std::string>{"enC"}), names) << "enE is no longer current";
    // enC remains a machine but loses its group, and rack1 stops being one, so no member is left
    // to merge.
    config.setStanza("enC", {"type = machine"});
    config.setStanza("rack1", {"type = class"});
    ASSERT_NO_FATAL_FAILURE(read());
    names.clear();
    ASSERT_NO_FATAL_FAILURE(ask({}, names));
    EXPECT_TRUE(names.empty()) << "no groups and an empty list: zero names, then the end of record";
}

// The parameter reaches DBTestEnvironment::fresh() through GetParam(); a kind that is unavailable
// is reported as a skip.
INSTANTIATE_TEST_SUITE_P(Databases, ResMgrEnergyDBTest, ::testing::Values("sqlite", "postgresql"));
// The derived fixture is a suite of its own and needs its own instantiation; the line above does
// not cover its tests.
INSTANTIATE_TEST_SUITE_P(Databases, TransactionsOnAPair, ::testing::Values("sqlite", "postgresql"));

}  // namespace
