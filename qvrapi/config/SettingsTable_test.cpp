/*
 * Checks the settings table itself, the rules for each type and the fallback to defaults. The
 * first test walks through every row, so a new setting is covered without a change here. The other
 * two use chosen keywords and expect exact messages and default values, so changing one of those
 * defaults in the settings list means changing it here too.
 */
#include "config/SettingsTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(SettingsTableTest, EveryDefaultIsValidAndEveryKeywordIsWrittenOnce) {
    int count = 0;
    const SettingDef* table = SettingsTable::entries(&count);
    ASSERT_GT(count, 0);
    std::set<std::string> seen;
    for (int i = 0; i < count; i++) {
        const SettingDef& s = table[i];
        string why;
        // A default that fails its own type's check would make the getters return 0 or false for
        // an unset keyword.
        EXPECT_EQ(0, SettingsTable::check(s, s.defaultText, &why)) << why.c_str();
        EXPECT_TRUE(validKeyword(s.keyword, (int)strlen(s.keyword))) << s.keyword;
        // Values are looked up by canonical keyword, so the table must spell its keywords the same
        // way.
        EXPECT_STREQ(canonicalKeyword(s.keyword).c_str(), s.keyword);
        // Keyed by scope and keyword together, because the same keyword may appear once in each
        // scope.
        EXPECT_TRUE(seen.insert(std::to_string(s.scope) + ":" + s.keyword).second) << s.keyword;
        EXPECT_EQ(SettingsTable::find(s.keyword, s.scope), &s);
    }
    // The daemon log family gives each daemon its five lines.
    for (const char* k : {"SCHEDD_DEBUG", "SCHEDD_LOG", "MAX_SCHEDD_LOG", "SCHEDD_LOG_BUFFER_SIZE",
                          "TRUNC_SCHEDD_LOG_ON_OPEN", "MASTER_LOG", "REGION_MGR_DEBUG"})
        EXPECT_NE(SettingsTable::find(k, SettingGlobal), nullptr) << k;
    // A keyword belongs to its scope only.
    EXPECT_EQ(SettingsTable::find("GATEWAY", SettingGlobal), nullptr);
    EXPECT_NE(SettingsTable::find("gateway", StanzaMachine), nullptr);
}

// The long numbers probe the ranges: 99999999999 is above the 32-bit limit of 2147483647,
// 8796093022208 is 2^43 and fits 64 bits, and the one with 20 digits is above 9223372036854775807.
// Signs and surrounding blanks are accepted, units such as "30s" or "10G" are not.
TEST(SettingsTableTest, ValuesAreCheckedByType) {
    struct Case {
        const char* keyword;
        int scope;
        const char* value;
        const char* why;  // null: accepted
    };
    const Case cases[] = {
        {"SCHEDD_INTERVAL", SettingGlobal, "30", nullptr},
        {"SCHEDD_INTERVAL", SettingGlobal, " -5 ", nullptr},
        {"SCHEDD_INTERVAL", SettingGlobal, "", nullptr},  // empty: the default
        {"SCHEDD_INTERVAL", SettingGlobal, "30s", "SCHEDD_INTERVAL \"30s\" is not a whole number"},
        {"SCHEDD_INTERVAL", SettingGlobal, "99999999999",
         "SCHEDD_INTERVAL \"99999999999\" is not a whole number"},
        {"FILESYSTEM_SUSPEND_LOW", SettingGlobal, "8796093022208", nullptr},
        {"FILESYSTEM_SUSPEND_LOW", SettingGlobal, "-1", nullptr},
        {"FILESYSTEM_SUSPEND_LOW", SettingGlobal, "99999999999999999999",
         "FILESYSTEM_SUSPEND_LOW \"99999999999999999999\" is not a whole number"},
        {"FILESYSTEM_SUSPEND_LOW", SettingGlobal, "10G", "FILESYSTEM_SUSPEND_LOW \"10G\" is not a whole number"},
        {"MACHINE_AUTHENTICATE", SettingGlobal, "YES", nullptr},
        {"MACHINE_AUTHENTICATE", SettingGlobal, "False", nullptr},
        {"MACHINE_AUTHENTICATE", SettingGlobal, "1",
         "MACHINE_AUTHENTICATE \"1\" is not true or false"},
        {"INTERNAL_DAEMON_SOCKET_FAMILY", SettingGlobal, "af_inet6", nullptr},
        {"INTERNAL_DAEMON_SOCKET_FAMILY", SettingGlobal, "AF_UNIX",
         "INTERNAL_DAEMON_SOCKET_FAMILY \"AF_UNIX\" is not one of the words allowed "
         "(AF_INET|AF_INET6)"},
        {"MULTICLUSTER_SECURITY", StanzaMultiCluster, "ssl", nullptr},
        {"QUIVR_ADMIN", SettingGlobal, "anything, at all", nullptr},
    };
    for (const Case& c : cases) {
        // Stops the test when the keyword is gone from the table, since s is dereferenced next.
        const SettingDef* s = SettingsTable::find(c.keyword, c.scope);
        ASSERT_NE(s, nullptr) << c.keyword;
        string why;
        EXPECT_EQ(SettingsTable::check(*s, c.value, &why), c.why ? -1 : 0) << c.keyword << c.value;
        if (c.why) {
            EXPECT_STREQ(why.c_str(), c.why);
        }
    }
}

TEST(SettingsTableTest, ValuesReadWithTheirDefaults) {
    KeywordValues values;
    values["SCHEDD_INTERVAL"].value = "30";
    values["CKPT_CLEANUP_INTERVAL"].value = "";  // empty number: the default
    values["QV_RSH_COMMAND"].value = "";         // empty text: empty
    values["QUIVR_ADMIN"].value = " root,quivr  ops ,";
    values["MACHINE_AUTHENTICATE"].value = "no";
    values["OWN_KEYWORD"].value = "12x";
    // Values are put straight into the map without check(), which is how "12x" can reach the
    // getters.
    SettingValues settings(values, SettingGlobal);
    EXPECT_EQ(settings.integer("schedd_interval"), 30);
    EXPECT_EQ(settings.integer("CKPT_CLEANUP_INTERVAL"), 0);
    EXPECT_EQ(settings.integer("SCHEDD_STREAM_PORT"), 9605);
    // Added after settings was built and still found, so SettingValues reads the caller's map and
    // not a copy; the map must outlive it.
    values["INODE_NOTIFY_HIGH"].value = "4294967296";
    // 4294967296 is 2^32, which does not fit an int, so it shows that no step on the way narrows
    // the number.
    EXPECT_EQ(settings.integer64("INODE_NOTIFY_HIGH"), int64_t(1) << 32);
    EXPECT_EQ(settings.integer64("INODE_NOTIFY_LOW"), -1);
    EXPECT_EQ(settings.integer("FAILOVER_HEARTBEAT_INTERVAL"), 300);
    EXPECT_STREQ(settings.text("QV_RSH_COMMAND").c_str(), "");
    EXPECT_STREQ(settings.text("COMM").c_str(), "/tmp");
    EXPECT_FALSE(settings.boolean("MACHINE_AUTHENTICATE"));
    EXPECT_TRUE(settings.boolean("PUBLISH_OBITUARIES"));
    std::vector<string> admins = settings.list("QUIVR_ADMIN");
    ASSERT_EQ(admins.size(), 3u);
    EXPECT_STREQ(admins[2].c_str(), "ops");
    EXPECT_EQ(settings.integer("OWN_KEYWORD"), 0);  // untyped and not a number
    EXPECT_STREQ(settings.text("NOT_SET_ANYWHERE").c_str(), "");
    EXPECT_EQ(settings.find("NOT_SET_ANYWHERE"), nullptr);
    // The same keyword in a stanza scope has the stanza's default.
    KeywordValues none;
    // With an empty map only the table can answer, so these values come from the stanza's own
    // rows.
    EXPECT_EQ(SettingValues(none, StanzaMultiCluster).integer("SSL_PORT"), 9607);
    EXPECT_STREQ(SettingValues(none, StanzaMultiCluster).text("MULTICLUSTER_SECURITY").c_str(),
                 "NONE");
}

}  // namespace
