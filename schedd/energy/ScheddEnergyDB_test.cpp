// The job-queue daemon's energy data against both test databases: tags
// written, found, stamped and read back through the daemon's own
// connections, and the coefficients through the pool.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "EnergyTagDatabase.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "WmJob.h"
#include "job/Job.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "job/StepVars.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TxObject.h"
#include "support/CapturePrinter.h"

namespace {

// Must be at least 1, because the tag operations refuse smaller ids; the coefficient test uses the
// next number as a foreign cluster.
const int kCluster = 3;

// The daemon on a test database, which no configuration can name yet.
class EnergyDaemon : public WmDaemon {
public:
    // The cluster id is set by hand: a daemon without a configuration has -1, and every tag
    // operation would stop at that check before reaching the database.
    explicit EnergyDaemon(const std::string& source) : WmDaemon(1), source(source) { local_cluster_id = kCluster; }
    // The daemon's tag operations get their connections from this override, so they go to the test
    // database while the daemon's own code stays in use.
    DBConnection* create_db_connection() override { return ConfigDatabase::openConnection(source.c_str()); }
    // Returns what the running test has put into `program`, which lets the arrival table change it
    // from case to case on one daemon.
    string energyFrequencyProgram() override { return program; }
    string program;

private:
    std::string source;
};

// Builds a tag whose user name and step id are fixed, so that a test can recognise them after
// reading the tag back.
QvEnergyTag tagOf(const char* name, int uid, const std::vector<int>& frequencies) {
    QvEnergyTag tag;
    tag.energy_tag_name = name;
    tag.user_id = uid;
    tag.user_name = "ann";
    tag.job_step_id = "c1.5.0";
    // Each row differs from the one before: the first has 100 W, saving 0, 1000 s and degradation
    // 0, the second 99 W, 0.05, 1100 s and 0.1. Saving and degradation both rise with the index,
    // so ordering by either keeps the order of `frequencies`.
    for (size_t i = 0; i < frequencies.size(); i++)
        tag.set_array_data(frequencies[i], 100 - (int)i, 0.05 * i, 1000 + 100 * (int)i, 0.1 * i);
    return tag;
}

// Writes the file that tells the daemon's connections which database and user to take. The user is
// a parameter of its own so that the identity test can name another one than `db.user`.
void writeLocation(const std::string& path, const TestDatabase& db, const std::string& user) {
    // Opening an existing file would keep its old owner and mode; removing it first gives a new
    // one.
    unlink(path.c_str());
    std::ofstream out(path);
    out << "kind = " << db.kind << "\ndsn = " << db.dataSource << "\n";
    if (!user.empty()) out << "user = " << user << "\n";
    if (!db.password.empty()) out << "password = " << db.password << "\n";
    out.close();
    // The file may hold a password, so it is left readable and writable by its owner alone.
    chmod(path.c_str(), 0600);
}

class EnergyDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    // The location file and its path are in place before the first connection is opened, and the
    // tables are installed over that connection before a test body stores anything.
    void SetUp() override {
        db = DBTestEnvironment::fresh(GetParam(), true);
        // A skip here leaves out the test body but not TearDown, which therefore has to cope with
        // an empty location and null pointers.
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        location = DBTestEnvironment::directory() + "/cfgloc-energy";
        writeLocation(location, db, db.user);
        setCfglocPath(location.c_str());
        daemon.reset(new EnergyDaemon(db.dataSource));
        conn.reset(daemon->create_db_connection());
        ASSERT_TRUE(conn != nullptr);
        ASSERT_EQ(0, DBSchema::install(*conn));
    }
    // Undoes what outlives the fixture object: the armed fetch fault, the frequencies, the pool
    // and the location path are process-wide and would otherwise reach the next test. The pool and
    // the connection go before the database is dropped, since PostgreSQL refuses to drop a
    // database that still has sessions.
    void TearDown() override {
        DBTestEnvironment::failFetch(0);
        QvEnergyUtil::setFrequencies("", "");
        ConfigDatabase::terminateDBConnectionPool();
        conn.reset();
        daemon.reset();
        setCfglocPath(nullptr);
        if (!location.empty()) unlink(location.c_str());
        if (db.skip.empty()) DBTestEnvironment::drop(db);
    }
    // The rows of tag `name` of `uid` as stored: frequency and stamp.
    std::vector<std::pair<int, long long>> stored(const char* name, int uid) {
        // Reads the table over the fixture's own connection and not through the daemon, so a test
        // can check the stored rows and stamps independently of readDBEnergyTag. Ordering by
        // frequency makes the result comparable by index.
        std::vector<std::pair<int, long long>> out;
        TxObject tx(conn.get());
        TQVR_EnergyPolicyTag r;
        r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
        DBSelection where;
        where.equal("clusterID", kCluster).equal("energy_tag_name", name).equal("userid", uid).orderBy("frequency");
        if (tx.query(r, where, true) != DB_SUCCESS) return out;
        while (tx.fetch(r) == DB_SUCCESS) out.push_back({r.frequency, (long long)r.last_used_time});
        tx.close(r);
        return out;
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return; it ends the helper,
    // not the calling test.
    void insertCoefficients(int cluster, int frequency) {
        TxObject tx(conn.get());
        TQVR_EnergyCoEfficients r;
        r._columns = TQVR_EnergyCoEfficients::ALL_COLUMNS;
        r.clusterID = cluster;
        r.frequency = frequency;
        r.coeff_a = 1;
        r.coeff_b = 2;
        r.coeff_c = 3;
        r.coeff_d = 4;
        r.coeff_e = 5;
        // The last coefficient is derived from the frequency so that a row can be told from the
        // others after reading: 1200000 gives 1200.
        r.coeff_f = frequency / 1000.0;
        ASSERT_EQ(0, tx.insert(r));
    }

    TestDatabase db;
    std::string location;
    std::unique_ptr<EnergyDaemon> daemon;
    // Serves the schema and the direct reads and inserts of the fixture; the daemon opens separate
    // connections for its tag operations.
    std::unique_ptr<DBConnection> conn;
};

TEST_P(EnergyDatabaseTest, ATagNameIsLiteralText) {
    // Holds both wildcards of LIKE and a quote that would end an SQL string. Taken as a pattern it
    // would also match "50xxo'k", where the percent sign takes one x and the underscore the other.
    const char* name = "50%_o'k";
    ASSERT_EQ(2, daemon->writeDBEnergyTag(tagOf(name, 1001, {1200000, 2400000})));
    ASSERT_EQ(1, daemon->writeDBEnergyTag(tagOf("50xxo'k", 1001, {1800000})));
    std::unique_ptr<QvEnergyTag> tag(daemon->readDBEnergyTag(name, 1001, nullptr));
    ASSERT_TRUE(tag != nullptr);
    EXPECT_EQ(name, std::string(tag->energy_tag_name.c_str()));
    EXPECT_EQ(1001, tag->user_id);
    EXPECT_EQ("ann", std::string(tag->user_name.c_str()));
    EXPECT_EQ("c1.5.0", std::string(tag->job_step_id.c_str()));
    // A pattern match would have added the row of "50xxo'k" and given 3.
    EXPECT_EQ(2, tag->size());
    EXPECT_EQ(nullptr, daemon->readDBEnergyTag("50%", 1001, nullptr));
    // As a pattern this would match both stored names, since each underscore stands for any one
    // character.
    EXPECT_EQ(nullptr, daemon->readDBEnergyTag("50__o'k", 1001, nullptr));
    EXPECT_EQ(nullptr, daemon->readDBEnergyTag(name, 1002, nullptr)) << "another user's";
}

TEST_P(EnergyDatabaseTest, RootNeverFindsATag) {
    // Writing for user id 0 works, so the null results below come from the refusal to read and not
    // from a missing row.
    ASSERT_EQ(1, daemon->writeDBEnergyTag(tagOf("admin", 0, {1200000})));
    EXPECT_EQ(nullptr, daemon->readDBEnergyTag("admin", 0, nullptr));
    string user("root"), name("admin");
    // Starts as a non-null value that is never dereferenced, so that the null afterwards shows the
    // call has set it.
    QvEnergyTag* tag = reinterpret_cast<QvEnergyTag*>(1);
    // Root gets 0 with no tag, a valid answer, while the unknown user further down gets -1, an
    // error.
    EXPECT_EQ(0, daemon->findEnergyTagFromDB(user, name, &tag, nullptr));
    EXPECT_EQ(nullptr, tag);
    string unknown("qv_no_such_user");
    EXPECT_EQ(-1, daemon->findEnergyTagFromDB(unknown, name, &tag, nullptr));
    EXPECT_EQ(nullptr, tag);
}

TEST_P(EnergyDatabaseTest, AFetchFailingHalfWayGivesNoTag) {
    ASSERT_EQ(3, daemon->writeDBEnergyTag(tagOf("half", 1001, {1200000, 1800000, 2400000})));
    CapturedDefault captured(D_ALWAYS);
    // The fault strikes while rows of the three are still due, so the reader has to throw away a
    // tag it has begun.
    DBTestEnvironment::failFetch(2);
    EXPECT_EQ(nullptr, daemon->readDBEnergyTag("half", 1001, "energy_saving_pct"));
    // The logged line shows that the query itself succeeded and the fetch loop broke off; a
    // failing query has a different message.
    EXPECT_EQ(1, captured.log().count("Not all energy policy tag records are read out from DB"))
        << captured.log().all();
    std::unique_ptr<QvEnergyTag> whole(daemon->readDBEnergyTag("half", 1001, nullptr));
    ASSERT_TRUE(whole != nullptr) << "the fault was used up";
    EXPECT_EQ(3, whole->size());
}

TEST_P(EnergyDatabaseTest, FiveFrequenciesAreFiveRowsWithOneStamp) {
    // Stamps are whole seconds, so the two times around the write may equal the stamp and the
    // comparisons below include equality.
    time_t before = time(nullptr);
    ASSERT_EQ(5, daemon->writeDBEnergyTag(tagOf("five", 1001, {1000000, 1200000, 1400000, 1600000, 1800000})));
    time_t after = time(nullptr);
    std::vector<std::pair<int, long long>> rows = stored("five", 1001);
    ASSERT_EQ(5u, rows.size());
    for (const auto& r : rows) {
        // Holds even when the second changes during the inserts, because the time is taken once
        // before the loop.
        EXPECT_EQ(rows[0].second, r.second);
        EXPECT_LE((long long)before, r.second);
        EXPECT_GE((long long)after, r.second);
    }
}

TEST_P(EnergyDatabaseTest, ADuplicateAtTheThirdRowLeavesNone) {
    CapturedDefault captured(D_ALWAYS);
    // The third frequency repeats the second, so two rows have been inserted when the failure
    // comes and the rollback has something to undo.
    EXPECT_EQ(-1, daemon->writeDBEnergyTag(tagOf("twice", 1001, {1000000, 1200000, 1200000, 1400000})));
    EXPECT_TRUE(stored("twice", 1001).empty());
    // One line only: the loop stops at the failing row and 1400000 is not tried.
    EXPECT_EQ(1, captured.log().count("Failed to insert energy policy tag records into DB with tag name=twice, "
                                      "frequency=1200000"))
        << captured.log().all();
    EXPECT_EQ(-1, daemon->writeDBEnergyTag(tagOf("empty", 1001, {}))) << "a tag without rows";
}

TEST_P(EnergyDatabaseTest, StampingSetsTheLastUsedTimeOfEveryRow) {
    ASSERT_EQ(2, daemon->writeDBEnergyTag(tagOf("used", 1001, {1200000, 2400000})));
    // The same name under another user id, to show that stamping selects by user as well as by
    // name.
    ASSERT_EQ(1, daemon->writeDBEnergyTag(tagOf("used", 1002, {1200000})));
    EXPECT_EQ(0, daemon->updateDBLastUsedTime("used", 1001, 12345));
    for (const auto& r : stored("used", 1001)) EXPECT_EQ(12345, r.second);
    EXPECT_NE(12345, stored("used", 1002)[0].second) << "another user's rows";
    CapturedDefault captured(D_ALWAYS);
    // An update that finds no row counts as a failure, which tells the caller that the tag is gone
    // or never existed.
    EXPECT_EQ(1, daemon->updateDBLastUsedTime("none", 1001, 12345));
    EXPECT_EQ(1, captured.log().count("Failed to update the last used time for energy tag none."));
}

// A requirement of 5% is the stored fraction 0.05, read back as the same
// number, and the rows come in the order of the stated requirement.
TEST_P(EnergyDatabaseTest, AFivePercentRequirementMatchesAStoredFivePercent) {
    // The tag is looked up as "nobody.match", so its user part must be an account that exists on
    // the machine, and the rows must carry that account's id.
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    int uid = (int)nobody->pw_uid;
    QvEnergyTag tag;
    tag.energy_tag_name = "match";
    tag.user_id = uid;
    tag.user_name = "nobody";
    tag.job_step_id = "c1.6.0";
    // Stored with savings 0, 0.10, 0.05, out of order on purpose: the 1600000 row is second only
    // if the database has sorted them.
    tag.set_array_data(2000000, 100, 0.00, 1000, 0.00);
    tag.set_array_data(1200000, 70, 0.10, 1300, 0.09);
    tag.set_array_data(1600000, 80, 0.05, 1100, 0.05);
    ASSERT_EQ(3, daemon->writeDBEnergyTag(tag));
    WmStep step;
    step.energySavedPct(5);
    std::unique_ptr<QvEnergyTag> by_saving(daemon->isEnergyTagExists("nobody.match", &step));
    ASSERT_TRUE(by_saving != nullptr);
    EXPECT_EQ(1600000, by_saving->row(1).frequency) << "ascending savings";
    // The first saving of at least 0.05 is wanted. Had the stored 0.05 come back slightly smaller,
    // the choice would have moved on to 1200000.
    EXPECT_EQ(1600000, daemon->selectedFrequency(&step, by_saving.get()));
    // The saving must be cleared, since a saving requirement is looked at before a degradation
    // limit.
    step.energySavedPct(0);
    step.perfDegradation(5);
    std::unique_ptr<QvEnergyTag> by_degradation(daemon->isEnergyTagExists("nobody.match", &step));
    ASSERT_TRUE(by_degradation != nullptr);
    // The degradations are 0, 0.05 and 0.09, and the last one within 0.05 is wanted. Had the
    // stored value come back slightly larger, 2000000 would have been chosen.
    EXPECT_EQ(1600000, daemon->selectedFrequency(&step, by_degradation.get()));
}

TEST_P(EnergyDatabaseTest, CoefficientsOfTheLocalClusterOnlyAndNoneLeaveEnergyOff) {
    // Coefficients are read through the process's pool, not through create_db_connection, so the
    // pool has to be opened on the test database first.
    ASSERT_TRUE(ConfigDatabase::initDBConnectionPool(db.dataSource.c_str(), 2, 5));
    QvEnergyUtil::setFrequencies("2000000 1600000", "2000000");
    CapturedDefault captured(D_ALWAYS);
    QvCoEfficients none;
    EXPECT_EQ(1, daemon->ReadCoefficientsFromDB(none));
    EXPECT_EQ(1, captured.log().count("No coefficients records are stored in DB."));
    // Set to true beforehand, so that the false afterwards is the daemon's doing.
    daemon->isEnergyEnabled = true;
    daemon->readEnergyCoefficients();
    EXPECT_FALSE(daemon->isEnergyEnabled);
    EXPECT_EQ(nullptr, daemon->node_coeff);

    insertCoefficients(kCluster, 1600000);
    // A foreign row between the two local ones; the size of 2 and the failing lookup below show
    // that it is left out.
    insertCoefficients(kCluster + 1, 1400000);
    insertCoefficients(kCluster, 1200000);
    daemon->readEnergyCoefficients();
    EXPECT_TRUE(daemon->isEnergyEnabled);
    ASSERT_NE(nullptr, daemon->node_coeff);
    ASSERT_EQ(2, daemon->node_coeff->size());
    // The query asks for no ordering, so the row is found by its frequency and not by a fixed
    // index.
    int i = daemon->getCoeffFreqidx(1200000);
    ASSERT_GE(i, 0);
    EXPECT_EQ(1200, daemon->node_coeff->row(i).f);
    EXPECT_EQ(4, daemon->node_coeff->row(i).d);
    EXPECT_GE(daemon->getCoeffFreqidx(1600000), 0);
    EXPECT_EQ(-1, daemon->getCoeffFreqidx(1400000)) << "another cluster's";

    // Clears the given frequencies and points the search for the machine's own at a directory that
    // does not exist. The coefficients are still stored, so only the missing frequencies can turn
    // energy off.
    QvEnergyUtil::setFrequencies("", "");
    QvEnergyUtil::setCpuRoot("/nonexistent");
    daemon->readEnergyCoefficients();
    EXPECT_FALSE(daemon->isEnergyEnabled) << "no CPU frequencies to run at";
    QvEnergyUtil::setCpuRoot(nullptr);

    // An id below 1 fails before the pool is asked for a connection.
    daemon->local_cluster_id = 0;
    QvCoEfficients unknown;
    EXPECT_EQ(1, daemon->ReadCoefficientsFromDB(unknown));
}

// Arrival's energy handling of one step owned by nobody, whose tag "mytag"
// is stored with two frequencies (an energy saving of 5% asked for).
struct ArrivalEnergyCase {
    const char* name;
    const char* tag;  // as the job command file wrote it
    Step::sharing_t sharing;
    // Version of the peer that sends the job: 230 gets energy handling in these cases, 229 leaves
    // the step as it came.
    int version;
    bool energy_on_in_daemon;
    const char* program;  // the external frequency program
    // 0 accepts the job, 2 refuses it because the named tag cannot be found for a user other than
    // the owner.
    int result;           // of arrivalEnergy
    const char* stored_tag;  // the step variables' tag afterwards
    // In the table 0 goes with steps left without energy handling, 3 with a new tag of the owner,
    // and 1 with the others, refused ones included.
    int flags;               // the step's energy flags
    int frequency;           // 0: one of the tag's; -2: the nominal one
};

TEST_P(EnergyDatabaseTest, ArrivalEnergyTable) {
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    int uid = (int)nobody->pw_uid;
    QvEnergyUtil::setFrequencies("1200000 2400000", "2400000");
    // The only tag stored, so every other name in the table is a missing one.
    ASSERT_EQ(2, daemon->writeDBEnergyTag(tagOf("mytag", uid, {1200000, 2400000})));
    // A name without a user part gets the owner's name and a point in front. ".mytag" thus becomes
    // "nobody..mytag", which is not stored, so the step counts as a first run at the nominal
    // frequency. "daemon.none" already names a user and stays as written.
    const ArrivalEnergyCase cases[] = {
        {"OwnTagFound", "mytag", Step::NOT_SHARED, 230, true, "", 0, "nobody.mytag", 1, 0},
        {"OwnTagNamedWithTheUser", "nobody.mytag", Step::NOT_SHARED, 230, true, "", 0, "nobody.mytag", 1, 0},
        {"ALeadingPointIsPrefixedAndNew", ".mytag", Step::NOT_SHARED, 230, true, "", 0, "nobody..mytag", 3, -2},
        {"TheOwnersNewTagIsAFirstRun", "fresh", Step::NOT_SHARED, 230, true, "", 0, "nobody.fresh", 3, -2},
        {"AnotherUsersMissingTagRefuses", "daemon.none", Step::NOT_SHARED, 230, true, "", 2, "daemon.none", 1, 0},
        {"AnUnknownUserRefuses", "qv_no_such_user.mytag", Step::NOT_SHARED, 230, true, "", 2,
         "qv_no_such_user.mytag", 1, 0},
        {"TheExternalProgramDecides", "mytag", Step::NOT_SHARED, 230, true, "/usr/bin/choose", 0, "nobody.mytag", 1, -1},
        {"ASharedStepHasNoEnergy", "mytag", Step::SHARED, 230, true, "", 0, "mytag", 0, 0},
        {"OffInTheDaemon", "mytag", Step::NOT_SHARED, 230, false, "", 0, "mytag", 0, 0},
        {"Peer229HasNoEnergyHandling", "mytag", Step::NOT_SHARED, 229, true, "", 0, "mytag", 0, 0},
    };
    for (const ArrivalEnergyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One daemon serves all cases, so both switches are set anew in each round.
        daemon->isEnergyEnabled = c.energy_on_in_daemon;
        daemon->program = c.program;
        WmJob* job = static_cast<WmJob*>(Job::allocate());
        // Holds the job for the length of the round; rel_ref at the end gives it back under the
        // same label. The checks between are EXPECTs, which do not leave the loop, so the release
        // is reached after a failed check too.
        job->get_ref("test");
        job->id("hostA.1");
        Credential* credential = Credential::allocate();
        credential->userName("nobody");
        credential->uid(uid);
        job->credential(*credential);
        Step* step = Step::allocate();
        step->id("hostA.1.0");
        step->sharingType(c.sharing);
        step->stepVars()->EnergyPolicyTag(c.tag);
        step->stepVars()->energySavingPct(5);
        // Job and step are linked in both directions: the job lists the step, and the step is told
        // its job in the next statement.
        job->addStep(step);
        step->job(job);
        EXPECT_EQ(c.result, daemon->arrivalEnergy(job, c.version));
        EXPECT_EQ(c.stored_tag, std::string(step->stepVars()->EnergyPolicyTag().c_str()));
        EXPECT_EQ(c.flags, step->energyFlags());
        // The frequency is checked only where the job was accepted; the refused cases also have
        // the energy flag set but no frequency to compare.
        if (c.result == 0 && (c.flags & Step::FLAG_ENERGY_ON)) {
            if (c.frequency == -2) {
                EXPECT_EQ(2400000, step->powerCPUFreq());
            } else if (c.frequency == -1) {
                EXPECT_EQ(-1, step->powerCPUFreq());
            } else {
                // A tag that was found must supply one of its own two frequencies, and also a run
                // time.
                EXPECT_TRUE(step->powerCPUFreq() == 1200000 || step->powerCPUFreq() == 2400000)
                    << step->powerCPUFreq();
                EXPECT_GT(step->estimatedTime(), 0);
            }
        }
        job->rel_ref("test");
    }
}

// Runs every test of the fixture once per database and names the run after it; a database that is
// not available is skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Databases, EnergyDatabaseTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Without a database (the daemon's configuration names none) every tag
// operation fails with its line.
TEST(EnergyWithoutDatabaseTest, EveryOperationFails) {
    WmDaemon daemon(1);
    CapturedDefault captured(D_ALWAYS);
    QvEnergyTag tag = tagOf("t", 1001, {1200000});
    EXPECT_EQ(nullptr, daemon.create_db_connection());
    // The cluster id is still -1, so these three calls stop at the id check and log one line each.
    EXPECT_EQ(nullptr, daemon.readDBEnergyTag("t", 1001, nullptr));
    EXPECT_EQ(1, daemon.updateDBLastUsedTime("t", 1001, 1));
    EXPECT_EQ(-1, daemon.writeDBEnergyTag(tag));
    EXPECT_EQ(3, captured.log().count("Invalid local clusterID = -1."));
    // With a valid id the same calls reach the opener, which gives null, so the second message
    // appears three times.
    daemon.local_cluster_id = kCluster;
    EXPECT_EQ(nullptr, daemon.readDBEnergyTag("t", 1001, nullptr));
    EXPECT_EQ(1, daemon.updateDBLastUsedTime("t", 1001, 1));
    EXPECT_EQ(-1, daemon.writeDBEnergyTag(tag));
    EXPECT_EQ(3, captured.log().count("Failed to create a new db connection!"));
    EXPECT_EQ(nullptr, daemon.readDBEnergyTag("", 1001, nullptr));
}

// The SQLite file and its -wal and -shm files belong to the database user,
// since the daemon opens its connections as that user.
TEST(EnergyDatabaseIdentity, SQLiteFilesBelongToTheDatabaseUser) {
    // Taking on another user's identity and changing owners both need root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    TestDatabase db = DBTestEnvironment::fresh("sqlite");
    ASSERT_TRUE(db.skip.empty()) << db.skip;
    std::string dir = db.file.substr(0, db.file.rfind('/'));
    // SQLite creates the -wal and -shm files beside the database, so the database user must be
    // able to write to the directory.
    ASSERT_EQ(0, chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid));
    std::string location = DBTestEnvironment::directory() + "/cfgloc-energy-identity";
    writeLocation(location, db, "nobody");
    setCfglocPath(location.c_str());
    {
        EnergyDaemon daemon(db.dataSource);
        // Kept open while the files are examined: SQLite removes -wal and -shm when the last
        // connection closes. The inner block then closes it before the database is dropped.
        std::unique_ptr<DBConnection> conn(daemon.create_db_connection());
        ASSERT_TRUE(conn != nullptr);
        ASSERT_EQ(0, DBSchema::install(*conn));
        EXPECT_EQ(2, daemon.writeDBEnergyTag(tagOf("owned", 1001, {1200000, 2400000})));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat sb;
            ASSERT_EQ(0, stat((db.file + suffix).c_str(), &sb)) << suffix;
            EXPECT_EQ(nobody->pw_uid, sb.st_uid) << suffix;
        }
        EXPECT_EQ(0u, geteuid()) << "the identity is restored";
    }
    setCfglocPath(nullptr);
    unlink(location.c_str());
    DBTestEnvironment::drop(db);
    chown(dir.c_str(), 0, 0);
}

}  // namespace
