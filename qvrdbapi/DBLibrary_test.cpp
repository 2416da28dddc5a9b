// Loading the driver manager, and selections built without a database.
#include <gtest/gtest.h>

#include <string>

#include "qvrdbapi/DBLibrary.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSelection.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"

namespace {

// Keeps the expected load errors off standard error.
void quiet(int, const char*) {}

TEST(DBLibrary, LoadsAreCountedAndAMissingLibraryFails) {
    DBLog::setHook(quiet);
    ASSERT_FALSE(DBLibrary::loaded());
    // The fallback name is tried only for "libodbc.so", so this fails on the first dlopen. The
    // empty name is refused before any dlopen.
    EXPECT_EQ(-1, DBLibrary::init("libqv-no-such-odbc.so"));
    EXPECT_EQ(-1, DBLibrary::init(""));
    EXPECT_FALSE(DBLibrary::loaded());
    // Needs an installed ODBC driver manager; without one the test stops here.
    ASSERT_EQ(0, DBLibrary::init("libodbc.so"));
    EXPECT_TRUE(DBLibrary::loaded());
    EXPECT_EQ(0, DBLibrary::init("libodbc.so"));
    DBLibrary::release();
    EXPECT_TRUE(DBLibrary::loaded()) << "one load is still held";
    DBLibrary::release();
    EXPECT_FALSE(DBLibrary::loaded());
    DBLibrary::release();  // one too many does nothing
    EXPECT_FALSE(DBLibrary::loaded());
    DBLog::setHook(nullptr);
}

TEST(DBSelection, StatementTextHoldsOnlyTheTablesNamesAndPlaceholders) {
    DBSelection s;
    // The column is given as CLUSTERID on purpose: build writes the table's own spelling,
    // clusterID, while describe keeps the caller's.
    s.equal("CLUSTERID", 3).equal("energy_tag_name", "it's 50%").prefix("job_step_id", "h\xc3\xa9.1.").less(
        "last_used_time", 5000000000LL);
    s.orderBy("frequency", true);
    std::string where, order;
    ASSERT_TRUE(s.build(TQVR_EnergyPolicyTag::table, &where, &order));
    EXPECT_EQ("clusterID = ? AND energy_tag_name = ? AND substr(job_step_id, 1, ?) = ? AND last_used_time < ?",
              where);
    EXPECT_EQ("frequency DESC", order);
    ASSERT_EQ(5u, s.values().size());
    // The prefix has six bytes but five characters, since the accented letter takes two bytes. A
    // prefix condition binds two values, its length and its text, so four conditions give five
    // values.
    EXPECT_EQ(5, s.values()[2].integer) << "the prefix length in characters";
    // describe shows the values in place of the placeholders, with the quote doubled.
    EXPECT_EQ("CLUSTERID = 3 AND energy_tag_name = 'it''s 50%' AND job_step_id begins with 'h\xc3\xa9.1.' AND "
              "last_used_time < 5000000000",
              s.describe());

    // frequency alone is a valid column, so the second and third names fail only for what follows
    // it. Each name is tried both as a condition and as a sort column.
    for (const char* bad : {"nosuch", "frequency DESC", "frequency;", ""}) {
        DBSelection t;
        t.equal(bad, 1);
        EXPECT_FALSE(t.build(TQVR_EnergyPolicyTag::table, &where, &order)) << bad;
        DBSelection o;
        o.orderBy(bad);
        EXPECT_FALSE(o.build(TQVR_EnergyPolicyTag::table, &where, &order)) << bad;
    }
}

TEST(DBObj, StatementsAndTextFieldsFollowTheColumnMask) {
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::LAST_USED_COLUMN;
    EXPECT_EQ("UPDATE TQVR_EnergyPolicyTag SET last_used_time = ? WHERE ", r.getUpdateStatement(true));
    // The mask 1 | 2 | 8 is 11, three bits set, hence three columns and three placeholders.
    r._columns = 1 | 2 | 8;
    EXPECT_EQ("SELECT energy_tag_name, userid, clusterID FROM TQVR_EnergyPolicyTag", r.getSelectStatement(false));
    EXPECT_EQ("INSERT INTO TQVR_EnergyPolicyTag (energy_tag_name, userid, clusterID) VALUES (?, ?, ?)",
              r.getInsertStatement());
    EXPECT_EQ(3, r.selectedCount());
    // A name longer than the column is cut, never inside a character.
    std::string longName(255, 'a');
    // The text is now 259 bytes long. The first accented letter takes bytes 256 and 257, and the
    // expected 255 shows that it is dropped whole.
    longName += "\xc3\xa9\xc3\xa9";
    r.set_energy_tag_name(longName.c_str());
    EXPECT_EQ(std::string(255, 'a'), r.energy_tag_name);
    r.set_job_step_id(std::string(300, 'j').c_str());
    EXPECT_EQ(280u, std::string(r.job_step_id).size());
}

}  // namespace
