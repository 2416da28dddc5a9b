// The database library against both databases: one suite, run on a SQLite
// file and on the private PostgreSQL server of the test run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TxObject.h"

namespace {

const int kCluster = 3;

// The mask names all columns, so an insert carries the whole row. Two values follow from the
// arguments: a saving of 0.30 gives a degradation of 0.15, and a frequency of 2000000 a power of
// 100 + 2000 = 2100.
TQVR_EnergyPolicyTag tagRow(const char* name, int uid, int frequency, double saving, long long used,
                            const char* step = "c1.5.0") {
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
    r.set_energy_tag_name(name);
    r.userid = uid;
    r.set_user_name("ann");
    r.clusterID = kCluster;
    r.set_job_step_id(step);
    r.frequency = frequency;
    r.last_used_time = used;
    r.energy_saving_pct = saving;
    r.perf_degrad_pct = saving / 2;
    r.predicted_power = 100.0 + frequency / 1000.0;
    r.predicted_elapse_time = 600;
    return r;
}

// Frequency and step are not part of the filter, so it matches all rows of one user's tag.
DBSelection tagOf(const char* name, int uid) {
    DBSelection s;
    s.equal("clusterID", kCluster).equal("energy_tag_name", name).equal("userid", uid);
    return s;
}

// Log lines of the library, kept while a test looks at them.
std::mutex logLock;
std::vector<std::string> logLines;
void keepLog(int, const char* text) {
    std::lock_guard<std::mutex> hold(logLock);
    logLines.push_back(text);
}
std::string allLog() {
    std::lock_guard<std::mutex> hold(logLock);
    std::string out;
    for (const std::string& l : logLines) out += l + "\n";
    return out;
}

// Gives each test a fresh database of the kind named by the parameter, with the schema installed
// and conn open on it. setDBinfo must come first: connect() has no arguments and uses what was set
// there, also for connections a test opens itself.
class DatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        db = DBTestEnvironment::fresh(GetParam());
        // GoogleTest runs TearDown even after a skip or a failed assertion here, so the steps
        // there also meet a connection that was never opened.
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        ASSERT_EQ(0, DBConnection::setDBinfo(db.dataSource.c_str(), db.user.c_str(), db.password.c_str(),
                                             db.schema.c_str()));
        ASSERT_LT(conn.connect(), 2);
        ASSERT_EQ(0, DBSchema::install(conn));
    }
    // The hook, the trace setting and the pool outlive a test object, so they are reset for the
    // next test. Pool and conn are closed before the drop, so that neither still uses the
    // database.
    void TearDown() override {
        DBLog::setHook(nullptr);
        dbtrace_config(0);
        DBConnectionPool::Instance()->terminate();
        conn.disconnect();
        DBTestEnvironment::drop(db);
    }
    // An ASSERT in a helper leaves only the helper: after a failed insert the remaining rows are
    // skipped, but the calling test runs on.
    void insertAll(std::vector<TQVR_EnergyPolicyTag> rows) {
        TxObject tx(&conn);
        for (TQVR_EnergyPolicyTag& r : rows) ASSERT_EQ(0, tx.insert(r)) << r.dump();
    }
    // Reads the matching frequencies in the order asked for by where. An empty selection shows as
    // DB_NO_DATA from query itself, before a fetch; another error is recorded as a test failure.
    std::vector<int> frequencies(const DBSelection& where) {
        std::vector<int> out;
        TxObject tx(&conn);
        TQVR_EnergyPolicyTag r;
        r._columns = TQVR_EnergyPolicyTag::SELECT_COLUMNS;
        int rc = tx.query(r, where, true);
        if (rc == DB_NO_DATA) return out;
        EXPECT_EQ(0, rc);
        while (tx.fetch(r) == 0) out.push_back(r.frequency);
        tx.close(r);
        return out;
    }
    TestDatabase db;
    DBConnection conn;
};

// Savings of 0.30, 0.10 and 0.20 give an order that is neither that of insertion nor that of
// frequency, so a sort on the wrong column is noticed. The row named other would come first if the
// name filter failed.
TEST_P(DatabaseTest, InsertedRowsComeBackInTheAskedOrderThenNoMoreRows) {
    insertAll({tagRow("fast", 1001, 2000000, 0.30, 50), tagRow("fast", 1001, 1200000, 0.10, 50),
               tagRow("fast", 1001, 2400000, 0.20, 50), tagRow("other", 1001, 1000000, 0.05, 50)});
    TxObject tx(&conn);
    tx.setAutoCommit(false);
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::SELECT_COLUMNS;
    DBSelection where = tagOf("fast", 1001);
    where.orderBy("ENERGY_SAVING_PCT");  // a column of the table, in any case
    ASSERT_EQ(0, tx.query(r, where, true));
    std::vector<int> order;
    std::vector<std::string> steps;
    int rc;
    while ((rc = tx.fetch(r)) == 0) {
        order.push_back(r.frequency);
        steps.push_back(r.job_step_id);
        EXPECT_EQ(0, r.clusterID) << "not selected by mask 2036, so not read";
        EXPECT_STREQ("ann", r.user_name);
        EXPECT_EQ(600, r.predicted_elapse_time);
        EXPECT_EQ(50, r.last_used_time);
    }
    EXPECT_EQ(DB_NO_DATA, rc);
    EXPECT_EQ(DB_NO_DATA, tx.fetch(r)) << "stays at the end";
    EXPECT_EQ((std::vector<int>{1200000, 2400000, 2000000}), order);
    EXPECT_EQ(3u, steps.size());
    EXPECT_EQ(0, tx.close(r));

    DBSelection byFrequency = tagOf("fast", 1001);
    byFrequency.orderBy("frequency", true);
    EXPECT_EQ((std::vector<int>{2400000, 2000000, 1200000}), frequencies(byFrequency));
    EXPECT_TRUE(frequencies(tagOf("fast", 1002)).empty());
    EXPECT_EQ(DB_NO_DATA, tx.query(r, tagOf("nothing", 1001), true));
}

TEST_P(DatabaseTest, UpdateByMaskChangesThatColumnOnlyAndOnlyInTheSelectedRows) {
    insertAll({tagRow("a", 7, 1000, 0.1, 100), tagRow("a", 7, 2000, 0.2, 100), tagRow("b", 7, 1000, 0.1, 100)});
    TxObject tx(&conn);
    tx.setAutoCommit(false);
    // The stamp has a wrong name, user, saving and step, so a column written in spite of the mask
    // shows when the rows are read back. The time 5000000000 is above 4294967296 and does not fit
    // in 32 bits.
    TQVR_EnergyPolicyTag stamp = tagRow("ignored", 0, 0, 9.9, 5000000000LL, "ignored");
    stamp._columns = TQVR_EnergyPolicyTag::LAST_USED_COLUMN;
    ASSERT_EQ(0, tx.update(stamp, tagOf("a", 7)));
    EXPECT_EQ(2, tx.rowCount());
    // No matching row is reported as DB_NO_DATA, and the two rows already updated are still
    // committed below.
    EXPECT_EQ(DB_NO_DATA, tx.update(stamp, tagOf("missing", 7)));
    ASSERT_EQ(0, tx.commit());

    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
    DBSelection all;
    all.equal("clusterID", kCluster).orderBy("energy_tag_name").orderBy("frequency");
    ASSERT_EQ(0, tx.query(r, all, true));
    struct Want {
        const char* name;
        int frequency;
        long long used;
        double saving;
    } want[] = {{"a", 1000, 5000000000LL, 0.1}, {"a", 2000, 5000000000LL, 0.2}, {"b", 1000, 100, 0.1}};
    for (const Want& w : want) {
        ASSERT_EQ(0, tx.fetch(r));
        EXPECT_STREQ(w.name, r.energy_tag_name);
        EXPECT_EQ(w.frequency, r.frequency);
        EXPECT_EQ(w.used, r.last_used_time) << "64-bit time in both dialects";
        EXPECT_DOUBLE_EQ(w.saving, r.energy_saving_pct);
        EXPECT_STREQ("c1.5.0", r.job_step_id);
    }
    EXPECT_EQ(DB_NO_DATA, tx.fetch(r));
}

// The row kept is stored with auto-commit on before the first transaction begins, so it must
// survive both undone transactions.
TEST_P(DatabaseTest, WorkRolledBackHalfWayLeavesNoRow) {
    insertAll({tagRow("kept", 7, 1000, 0.1, 1)});
    {
        // A tag of five frequencies whose third insert fails (a duplicate key).
        TxObject tx(&conn);
        ASSERT_EQ(0, tx.setAutoCommit(false));
        std::vector<TQVR_EnergyPolicyTag> rows = {tagRow("five", 7, 1000, 0.1, 9), tagRow("five", 7, 2000, 0.1, 9),
                                                  tagRow("five", 7, 1000, 0.1, 9), tagRow("five", 7, 3000, 0.1, 9)};
        EXPECT_EQ(0, tx.insert(rows[0]));
        EXPECT_EQ(0, tx.insert(rows[1]));
        // This row equals rows[0] in every field. After an error PostgreSQL refuses further
        // statements until the transaction is rolled back, so the rollback must work from that
        // state and take the two good inserts with it.
        EXPECT_NE(0, tx.insert(rows[2]));
        EXPECT_EQ(0, tx.rollback());
    }
    {
        // Uncommitted work of a transaction that ends without commit.
        TxObject tx(&conn);
        ASSERT_EQ(0, tx.setAutoCommit(false));
        TQVR_EnergyPolicyTag r = tagRow("dropped", 7, 1000, 0.1, 9);
        // The block ends with this insert neither committed nor rolled back, so the destructor of
        // tx has to undo it.
        EXPECT_EQ(0, tx.insert(r));
    }
    TxObject tx(&conn);
    EXPECT_EQ(0, tx.count("TQVR_EnergyPolicyTag", tagOf("five", 7)));
    EXPECT_EQ(0, tx.count("TQVR_EnergyPolicyTag", tagOf("dropped", 7)));
    EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", DBSelection()));
    // Auto-commit is back on for the next user of the connection.
    TQVR_EnergyPolicyTag r = tagRow("after", 7, 1000, 0.1, 9);
    EXPECT_EQ(0, tx.insert(r));
    // A second connection sees committed rows only, so finding the row there proves that the
    // insert was committed without a call of commit.
    DBConnection other;
    ASSERT_LT(other.connect(), 2);
    TxObject seen(&other);
    EXPECT_EQ(1, seen.count("TQVR_EnergyPolicyTag", tagOf("after", 7)));
}

// Read as a LIKE pattern, 50%_off would also match 50X_off and 50%Yoff, and a_c would match abc. A
// count of 1 for each name shows that equality takes the text as it stands.
TEST_P(DatabaseTest, NamesWithWildcardsAndQuotesAreLiteralText) {
    const char* names[] = {"50%_off", "50X_off", "50%Yoff", "a_c", "abc", "it's", "\"quoted\"", "back\\slash",
                           "x'); DELETE FROM TQVR_EnergyPolicyTag; --", "%", "_"};
    {
        TxObject tx(&conn);
        for (const char* n : names) {
            TQVR_EnergyPolicyTag r = tagRow(n, 7, 1000, 0.1, 1);
            ASSERT_EQ(0, tx.insert(r)) << n;
        }
    }
    TxObject tx(&conn);
    EXPECT_EQ(11, tx.count("TQVR_EnergyPolicyTag", DBSelection()));
    for (const char* n : names) {
        EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", tagOf(n, 7))) << n;
        TQVR_EnergyPolicyTag r;
        r._columns = 1;
        ASSERT_EQ(0, tx.query(r, tagOf(n, 7), true)) << n;
        ASSERT_EQ(0, tx.fetch(r));
        EXPECT_STREQ(n, r.energy_tag_name);
        EXPECT_EQ(DB_NO_DATA, tx.fetch(r));
    }
}

// Only two of the six steps begin with the prefix as written: hostX would need the underscore as a
// wildcard, host_1.50.0 has no dot after the 5, and HOST differs in case, which LIKE in SQLite
// ignores by default.
TEST_P(DatabaseTest, PrefixMatchesLiteralTextSoAHostNameNeverWidensADelete) {
    insertAll({tagRow("t", 7, 1000, 0.1, 1, "host_1.5.0"), tagRow("t", 7, 2000, 0.1, 1, "host_1.5.1"),
               tagRow("t", 7, 3000, 0.1, 1, "hostX1.5.0"), tagRow("t", 7, 4000, 0.1, 1, "host_1.50.0"),
               tagRow("t", 7, 5000, 0.1, 1, "HOST_1.5.0"), tagRow("t", 7, 6000, 0.1, 1, "h%st_1.5.0")});
    TxObject tx(&conn);
    DBSelection job;
    // The dot at the end keeps 5 apart from 50; without it host_1.50.0 would match too and the
    // count would be 3.
    job.equal("clusterID", kCluster).prefix("job_step_id", "host_1.5.");
    EXPECT_EQ(2, tx.count("TQVR_EnergyPolicyTag", job));
    DBSelection wild;
    wild.prefix("job_step_id", "h%");
    EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", wild));
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
    ASSERT_EQ(0, tx.del(r, job));
    EXPECT_EQ(2, tx.rowCount());
    job.orderBy("frequency");
    EXPECT_TRUE(frequencies(job).empty());
    EXPECT_EQ((std::vector<int>{3000, 4000, 5000, 6000}), frequencies(DBSelection().orderBy("frequency")));
}

// Two of the four rows are stale: the new one has time 900, which is not below 500, and the last
// old one belongs to user 8. Those two remain.
TEST_P(DatabaseTest, CountAndDeleteWithBoundConditions) {
    insertAll({tagRow("old", 7, 1000, 0.1, 100), tagRow("old", 7, 2000, 0.1, 100), tagRow("new", 7, 1000, 0.1, 900),
               tagRow("old", 8, 1000, 0.1, 100)});
    TxObject tx(&conn);
    ASSERT_EQ(0, tx.setAutoCommit(false));
    DBSelection stale;
    stale.equal("clusterID", kCluster).equal("userid", 7).less("last_used_time", 500LL);
    EXPECT_EQ(2, tx.count("TQVR_EnergyPolicyTag", stale));
    // A table name cannot be a bound value, so it has to be a known one; -1 keeps the refusal
    // apart from a count of 0.
    EXPECT_EQ(-1, tx.count("TQVR_EnergyPolicyTag; --", stale)) << "only known tables";
    EXPECT_EQ(-1, tx.count("TQV_Nothing", stale));
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
    ASSERT_EQ(0, tx.del(r, stale));
    EXPECT_EQ(2, tx.rowCount());
    EXPECT_EQ(DB_NO_DATA, tx.del(r, stale));
    ASSERT_EQ(0, tx.commit());
    EXPECT_EQ(2, tx.count("TQVR_EnergyPolicyTag", DBSelection()));
    EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", tagOf("new", 7)));
    EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", tagOf("old", 8)));
}

// SQL binds values, not column names, so a name that goes into the statement text must be a column
// of the table. The refusal is DB_ERROR, which a caller can tell from an empty result.
TEST_P(DatabaseTest, ColumnsOutsideTheTableAreRefusedBeforeAnyStatement) {
    insertAll({tagRow("a", 7, 1000, 0.1, 1)});
    TxObject tx(&conn);
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::SELECT_COLUMNS;
    DBSelection badOrder = tagOf("a", 7);
    badOrder.orderBy("frequency; DELETE FROM TQVR_EnergyPolicyTag");
    EXPECT_EQ(DB_ERROR, tx.query(r, badOrder, true));
    DBSelection badColumn;
    badColumn.equal("1=1 OR userid", 7);
    EXPECT_EQ(DB_ERROR, tx.query(r, badColumn, true));
    EXPECT_EQ(DB_ERROR, tx.del(r, badColumn));
    EXPECT_EQ(DB_ERROR, tx.update(r, badColumn));
    EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", DBSelection()));
}

TEST_P(DatabaseTest, CoefficientsAndClusterRecords) {
    TxObject tx(&conn);
    TQV_Cluster cluster;
    cluster._columns = TQV_Cluster::ALL_COLUMNS;
    cluster.clusterID = kCluster;
    cluster.set_cluster_name("blue");
    ASSERT_EQ(0, tx.insert(cluster));
    for (int f : {1000, 2000}) {
        TQVR_EnergyCoEfficients c;
        c._columns = TQVR_EnergyCoEfficients::ALL_COLUMNS;
        c.frequency = f;
        c.clusterID = kCluster;
        c.coeff_a = f / 1000.0;
        c.coeff_f = -0.5;
        ASSERT_EQ(0, tx.insert(c));
    }
    TQVR_EnergyCoEfficients c;
    c._columns = TQVR_EnergyCoEfficients::SELECT_COLUMNS;
    DBSelection mine;
    mine.equal("clusterID", kCluster).orderBy("frequency");
    ASSERT_EQ(0, tx.query(c, mine, true));
    ASSERT_EQ(0, tx.fetch(c));
    EXPECT_EQ(1000, c.frequency);
    EXPECT_DOUBLE_EQ(1.0, c.coeff_a);
    EXPECT_DOUBLE_EQ(-0.5, c.coeff_f);
    ASSERT_EQ(0, tx.fetch(c));
    EXPECT_EQ(2000, c.frequency);
    EXPECT_EQ(DB_NO_DATA, tx.fetch(c));
    DBSelection otherCluster;
    otherCluster.equal("clusterID", kCluster + 1);
    EXPECT_EQ(DB_NO_DATA, tx.query(c, otherCluster, true));

    TQV_Cluster found;
    found._columns = TQV_Cluster::ID_COLUMN;
    DBSelection named;
    named.equal("cluster_name", "blue");
    // No fetch follows: query alone must already have put the first matching row into the record.
    // The first fetch elsewhere still returns that row, so it is not lost by query.
    ASSERT_EQ(0, tx.query(found, named, true));
    EXPECT_EQ(kCluster, found.clusterID);
}

// A caller must be able to tell a missing table from an empty one. The test swaps the fixture's
// database for one without a schema and sends the same probe before and after install.
TEST_P(DatabaseTest, MissingTableFailsTheQueryAndTheVersionCheck) {
    EXPECT_EQ(DBSchema::CURRENT_VERSION, DBSchema::installedVersion(conn));
    EXPECT_NE(0, DBSchema::install(conn)) << "a second install fails";
    EXPECT_EQ(DBSchema::CURRENT_VERSION, DBSchema::installedVersion(conn)) << "and keeps what was there";

    TestDatabase empty = DBTestEnvironment::fresh(GetParam());
    ASSERT_TRUE(empty.skip.empty());
    conn.disconnect();
    DBTestEnvironment::drop(db);
    // From here TearDown drops the new database. The connection data still names the dropped one,
    // so it is set again before connect.
    db = empty;
    ASSERT_EQ(0, DBConnection::setDBinfo(db.dataSource.c_str(), db.user.c_str(), db.password.c_str(),
                                         db.schema.c_str()));
    ASSERT_LT(conn.connect(), 2);
    TxObject tx(&conn);
    TQV_Cluster probe;
    probe._columns = 1;
    int rc = tx.query(probe, DBSelection(), true);
    EXPECT_NE(0, rc);
    EXPECT_NE(DB_NO_DATA, rc);
    EXPECT_EQ(-1, DBSchema::installedVersion(conn));
    ASSERT_EQ(0, DBSchema::install(conn));
    EXPECT_EQ(DB_NO_DATA, tx.query(probe, DBSelection(), true)) << "present and empty";
    EXPECT_EQ(DBSchema::CURRENT_VERSION, DBSchema::installedVersion(conn));
}

// With the limits 1 and 2, availableCount gives the idle connections: 1 after init, 0 with both
// lent out, and 2 after the block, because the one opened on demand is kept.
TEST_P(DatabaseTest, PoolHandsOutAtMostItsMaximum) {
    DBConnectionPool* pool = DBConnectionPool::Instance();
    ASSERT_EQ(0, pool->init(db.dataSource.c_str(), db.user.c_str(), db.password.c_str(), db.schema.c_str(), 1, 2,
                            nullptr, nullptr));
    pool->setWaitTimeout(200);
    EXPECT_EQ(1, pool->availableCount());
    {
        // A TxObject borrows in its constructor and gives back in its destructor, so the block
        // decides how long both connections are out.
        TxObject first(pool);
        TxObject second(pool);
        ASSERT_NE(nullptr, first.getConnection());
        ASSERT_NE(nullptr, second.getConnection());
        EXPECT_NE(first.getConnection(), second.getConnection());
        EXPECT_EQ(0, pool->availableCount());
        TxObject third(pool);
        EXPECT_EQ(nullptr, third.getConnection()) << "after the bounded wait";
        TQVR_EnergyPolicyTag r = tagRow("a", 7, 1000, 0.1, 1);
        EXPECT_EQ(DB_ERROR, third.insert(r));
        EXPECT_EQ(-1, third.count("TQVR_EnergyPolicyTag", DBSelection()));
        EXPECT_EQ(0, second.insert(r)) << "the pool's connections reach this test's tables";
    }
    EXPECT_EQ(2, pool->availableCount());
    TxObject again(pool);
    ASSERT_NE(nullptr, again.getConnection());
    EXPECT_EQ(1, again.count("TQVR_EnergyPolicyTag", DBSelection()));
    // The object again still holds its connection, so its destructor runs when the pool has
    // already ended.
    pool->terminate();
    EXPECT_EQ(0, pool->availableCount());
    TxObject none(pool);
    EXPECT_EQ(nullptr, none.getConnection());
}

// With a maximum of 1, the constructor of waiting can get a connection only once giver has deleted
// held, about 100 ms later. The same pointer shows that the connection was handed on.
TEST_P(DatabaseTest, AWaitingBorrowerGetsTheConnectionGivenBack) {
    DBConnectionPool* pool = DBConnectionPool::Instance();
    ASSERT_EQ(0, pool->init(db.dataSource.c_str(), db.user.c_str(), db.password.c_str(), db.schema.c_str(), 1, 1,
                            nullptr, nullptr));
    pool->setWaitTimeout(30000);
    auto* held = new TxObject(pool);
    ASSERT_NE(nullptr, held->getConnection());
    // Taken before the thread starts, because from then on held belongs to giver and may be
    // deleted at any moment.
    DBConnection* c = held->getConnection();
    std::thread giver([held] {
        usleep(100 * 1000);
        delete held;
    });
    TxObject waiting(pool);
    giver.join();
    EXPECT_EQ(c, waiting.getConnection());
}

// A password with the characters that end or quote a connection-string
// value reaches the driver whole, and is never logged.
TEST_P(DatabaseTest, ThePasswordReachesTheDriverWholeAndIsNeverLogged) {
    const std::string secret = "S3cret;{pw}}=x";
    std::string user = db.user;
    if (db.kind == "postgresql") {
        // PostgreSQL roles belong to the whole server and not to one schema, so the process id
        // keeps this role apart from those of other runs.
        user = "qvr_" + std::to_string(getpid());
        ASSERT_EQ(0, conn.executeFixed(("CREATE ROLE " + user + " LOGIN PASSWORD 'S3cret;{pw}}=x'").c_str()));
        ASSERT_EQ(0, conn.executeFixed(("GRANT USAGE ON SCHEMA " + db.schema + " TO " + user).c_str()));
        ASSERT_EQ(0, conn.executeFixed(("GRANT SELECT ON ALL TABLES IN SCHEMA " + db.schema + " TO " + user).c_str()));
    }
    // The hook is set after the CREATE ROLE, whose text holds the password itself.
    DBLog::setHook(keepLog);
    dbtrace_config(1);
    // The refused wrong password shows that the server really checks it, so a success means the
    // right one arrived whole. Both begin alike, so one search of the log covers both. SQLite
    // connects with either.
    for (const std::string& password : {secret, secret + "wrong"}) {
        ASSERT_EQ(0, DBConnection::setDBinfo(db.dataSource.c_str(), user.c_str(), password.c_str(),
                                             db.schema.c_str()));
        DBConnection c;
        int rc = c.connect();
        if (db.kind == "postgresql" && password != secret) {
            EXPECT_EQ(DBConnection::CONNECT_FAILED, rc) << "a wrong password is refused";
            continue;
        }
        ASSERT_LT(rc, 2);
        TxObject tx(&c);
        EXPECT_EQ(0, tx.count("TQVR_EnergyPolicyTag", tagOf("x", 7)));
    }
    DBLog::setHook(nullptr);
    if (db.kind == "postgresql") {
        // PostgreSQL does not drop a role that still holds privileges, so the grants go first.
        conn.executeFixed(("DROP OWNED BY " + user).c_str());
        conn.executeFixed(("DROP ROLE " + user).c_str());
    }
    std::string log = allLog();
    // An empty log would pass both searches below without proving anything.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(std::string::npos, log.find("S3cret")) << log;
    EXPECT_EQ(std::string::npos, log.find("PWD")) << log;
}

// A blank, a quote, a digit in front and a hyphen each make a name unfit, and both ways of giving
// connection data must refuse it.
TEST_P(DatabaseTest, SchemaNamesMustBePlainIdentifiers) {
    for (const char* bad : {"a b", "x\"; DROP SCHEMA public; --", "1abc", "a-b"}) {
        EXPECT_EQ(-1, DBConnection::setDBinfo(db.dataSource.c_str(), "", "", bad)) << bad;
        EXPECT_EQ(-1, DBConnectionPool::Instance()->init(db.dataSource.c_str(), "", "", bad, 1, 1, nullptr, nullptr));
    }
    // A semicolon ends a value in a connection string, so this data source would otherwise add a
    // DRIVER of its own.
    EXPECT_EQ(-1, DBConnection::setDBinfo("a;DRIVER=/tmp/x.so", "", "", ""));
    EXPECT_TRUE(dbValidIdentifier("_Quivr_2"));
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// SQLite alone: the file is private and written ahead.
TEST(SQLiteFile, MadeOnFirstUsePrivateAndInWriteAheadMode) {
    TestDatabase db = DBTestEnvironment::fresh("sqlite");
    if (!db.skip.empty()) GTEST_SKIP() << db.skip;
    // Under this mask a file created with the usual 0666 would get 0644, so the 0600 below must be
    // the library's doing. The mask holds for the whole process and is put back after connect.
    mode_t old = umask(022);
    ASSERT_EQ(0, DBConnection::setDBinfo(db.dataSource.c_str(), "", "", ""));
    DBConnection c;
    ASSERT_LT(c.connect(), 2);
    umask(old);
    struct stat sb;
    ASSERT_EQ(0, stat(db.file.c_str(), &sb)) << "made by the first connect";
    EXPECT_EQ(0600u, sb.st_mode & 0777);
    ASSERT_EQ(0, DBSchema::install(c));
    // Checked while c is open, because SQLite normally removes both files when the last connection
    // closes.
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_EQ(0, stat((db.file + suffix).c_str(), &sb)) << suffix << ": write-ahead log mode";
        EXPECT_EQ(0600u, sb.st_mode & 0777) << suffix;
    }
    EXPECT_EQ(DBSchema::CURRENT_VERSION, DBSchema::installedVersion(c));
    c.disconnect();
    DBTestEnvironment::drop(db);
}

}  // namespace
