/*
 * Checks the reading of the master file and the choice of which master file is read. The first
 * tests write small texts to a scratch folder, read them and compare flags, fields and error
 * texts. The InstallationEnvironment tests set QUIVR_CONFIG and QUIVR_SHM_KEY and check when a
 * program obeys them, which depends on its user and group ids. Those variables belong to the whole
 * process, so the fixture removes them after each test.
 */
#include "config/MasterConfigData.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/ConfigFixtures.h"
#include "config/InstallationEnvironment.h"

namespace {

// The cases also fix the finer rules: "none" in any case means no database, keywords ignore case,
// the last of two equal keywords wins (4660, then 1234, gives 1234), lines starting with # are
// skipped even when indented, and unknown keywords are no fault.
TEST(MasterConfigDataTest, FlagsAndTheSourceInForce) {
    typedef MasterConfigData M;
    struct Case {
        const char* text;
        int flags;
        int source;  // database before files before configuration hosts
        const char* database;
        const char* hosts;
        int key;
    };
    const Case cases[] = {
        {"", 0, 0, "", "", 0},
        {"QuivrConfig = /etc/q.cfg\n", M::SOURCE_IS_FILES, M::SOURCE_IS_FILES, "", "", 0},
        {"QuivrDB = none\nQuivrConfig = c\n", M::SOURCE_IS_FILES, M::SOURCE_IS_FILES, "", "", 0},
        {"QuivrDB = NONE\n", 0, 0, "", "", 0},
        {"QuivrDB = qvdsn\nQuivrConfig = c\n", M::SOURCE_IS_DB | M::SOURCE_IS_FILES,
         M::SOURCE_IS_DB, "qvdsn", "", 0},
        {"QuivrConfigHosts = h1, h2\nQuivrConfig = c\n", M::SOURCE_IS_SERVER | M::SOURCE_IS_FILES,
         M::SOURCE_IS_FILES, "", "h1 h2 ", 0},
        {"QuivrConfigHosts = h1 h2\n", M::SOURCE_IS_SERVER, M::SOURCE_IS_SERVER, "", "h1 h2 ", 0},
        {"QuivrDB = d\nQuivrConfigHosts = h1\n", M::SOURCE_IS_DB | M::SOURCE_IS_SERVER,
         M::SOURCE_IS_DB, "d", "h1 ", 0},
        {"QuivrConfigShmKey = 0\n", M::SHM_KEY_IS_CONFIGURED, 0, "", "", 0},
        {"quivrconfigshmkey = 4660\nQuivrConfigShmKey = 1234\n", M::SHM_KEY_IS_CONFIGURED, 0, "",
         "", 1234},
        {"#QuivrConfig = /x\n  # QuivrDB = y\nQuivrDB = dsn\n", M::SOURCE_IS_DB, M::SOURCE_IS_DB,
         "dsn", "", 0},
        {"QuivrDB =\nOtherTool = kept for others\n", 0, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        std::string path = dir.write("Quivr.cfg", c.text);
        MasterConfigData data;
        string errors;
        // ASSERT ends the whole test here, since the fields of a record that was not read say
        // nothing about the case.
        ASSERT_EQ(0, data.read(path.c_str(), errors)) << errors.c_str();
        EXPECT_EQ(data._flags, c.flags);
        EXPECT_EQ(data.sourceFlag(), c.source);
        EXPECT_STREQ(data.odbc_stanza.c_str(), c.database);
        // Each host is followed by a space, so two hosts are expected as "h1 h2 " with the space
        // at the end.
        std::string hosts;
        for (const string& h : data.server_hosts) hosts += std::string(h.c_str()) + " ";
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_EQ(data.configured_shmkey, c.key);
        EXPECT_STREQ(data.master_config_file.c_str(), path.c_str());
        EXPECT_STREQ(data.shmkey_pathname.c_str(), path.c_str());
        EXPECT_STREQ(data.source.path.c_str(), path.c_str());
    }
}

// Relative paths are taken from the folder of the master file, not from the working directory,
// while an absolute path is kept as written.
TEST(MasterConfigDataTest, NamesPathsUsersAndHost) {
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg",
                                 "QuivrConfig = sub/Quivr_config\nQuivrUserid = qvadmin\n"
                                 "QuivrGroupid = qvgroup\nQuivrHostName = node-7\n"
                                 "Master = bin/Quivr_master\n");
    MasterConfigData data;
    string errors;
    ASSERT_EQ(0, data.read(path.c_str(), errors)) << errors.c_str();
    EXPECT_STREQ(data.config_file.c_str(), dir.path("sub/Quivr_config").c_str());
    EXPECT_STREQ(data.admin_user.c_str(), "qvadmin");
    EXPECT_STREQ(data.admin_group.c_str(), "qvgroup");
    EXPECT_STREQ(data.host_name.c_str(), "node-7");
    EXPECT_STREQ(data.master_program.c_str(), dir.path("bin/Quivr_master").c_str());

    // Without them: the user quivr, the user's own group, the system's name.
    dir.write("Quivr.cfg", "QuivrConfig = /abs/Quivr_config\n");
    // Reads into the same object on purpose: the values of the first read must not survive when
    // the new text leaves their keywords out.
    ASSERT_EQ(0, data.read(path.c_str(), errors));
    EXPECT_STREQ(data.config_file.c_str(), "/abs/Quivr_config");
    EXPECT_STREQ(data.admin_user.c_str(), "quivr");
    EXPECT_STREQ(data.admin_group.c_str(), "");
    EXPECT_STREQ(data.host_name.c_str(), "");
    EXPECT_STREQ(data.master_program.c_str(), "");
}

// Reads stored fixture files instead of texts written here, so a change in the fixtures must be
// matched in these cases.
TEST(MasterConfigDataTest, TheFilesQvrconfigWrites) {
    struct Case {
        const char* fixture;
        int flags;
        int key;
    };
    const Case cases[] = {
        {"qvrconfig/Quivr.cfg.created", MasterConfigData::SOURCE_IS_DB, 0},
        {"qvrconfig/Quivr.cfg.rewritten",
         MasterConfigData::SOURCE_IS_DB | MasterConfigData::SHM_KEY_IS_CONFIGURED, 305419896},
    };
    for (const Case& c : cases) {
        MasterConfigData data;
        string errors;
        ASSERT_EQ(0, data.read(fixturePath(c.fixture).c_str(), errors)) << errors.c_str();
        EXPECT_EQ(data._flags, c.flags) << c.fixture;
        EXPECT_EQ(data.configured_shmkey, c.key) << c.fixture;
        EXPECT_STREQ(data.odbc_stanza.c_str(), "qvdsn");
        EXPECT_STREQ(data.admin_user.c_str(), "quivr");
        EXPECT_STREQ(data.admin_group.c_str(), "quivr");
    }
}

// One object holds a good record, and each failing read must leave it alone. The first two cases
// have a valid line before the faulty one, so a reader that stored fields as it went would show up
// as a changed flag or path.
TEST(MasterConfigDataTest, FaultsLeaveTheRecordAsItWas) {
    ScratchDir dir;
    std::string good = dir.write("good.cfg", "QuivrConfig = /c\n");
    MasterConfigData data;
    string errors;
    ASSERT_EQ(0, data.read(good.c_str(), errors));

    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"QuivrDB = d\nQuivrConfigShmKey = 12ab\n",
         ", line 2: QuivrConfigShmKey \"12ab\" is not a whole number"},
        {"QuivrConfig = /other\ngarbage line\n", ", line 2: not a KEYWORD = value line"},
        {"QuivrHostName = bad name!\n",
         ", line 1: QuivrHostName \"bad name!\" is not a valid host name"},
    };
    for (const Case& c : cases) {
        std::string path = dir.write("bad.cfg", c.text);
        string found;
        EXPECT_EQ(-1, data.read(path.c_str(), found)) << c.text;
        // This string class returns a position or -1 from find, so -1 means the text is absent.
        // The fault is searched with the file's path in front, which checks that the message names
        // the file.
        EXPECT_NE(found.find((path + c.fault).c_str()), -1) << found.c_str();
        EXPECT_STREQ(data.config_file.c_str(), "/c");
        EXPECT_EQ(data._flags, MasterConfigData::SOURCE_IS_FILES);
    }
    // Failures to open or accept the file are reported through the same error string as faulty
    // lines.
    string found;
    EXPECT_EQ(-1, data.read(dir.path("absent.cfg").c_str(), found));
    EXPECT_NE(found.find(": No such file or directory"), -1) << found.c_str();
    EXPECT_EQ(-1, data.read(dir.path("").c_str(), found));  // a folder
    EXPECT_NE(found.find("is not a regular file"), -1) << found.c_str();
}

class InstallationEnvironmentTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a test that stops early does not leave its variables
    // to the next one.
    void TearDown() override {
        unsetenv("QUIVR_CONFIG");
        unsetenv("QUIVR_SHM_KEY");
    }
};

// Each case builds the ids of one kind of program and hands them to the environment, so the test
// needs no real set-id program and no root rights.
TEST_F(InstallationEnvironmentTest, SetIdProgramsHonourTheVariablesOnlyForRoot) {
    struct Case {
        const char* name;
        ProcessIds ids;
        bool trusted;
    };
    ProcessIds plain;
    plain.real_uid = plain.effective_uid = 1000;
    plain.real_gid = plain.effective_gid = 1000;
    // Real user 1000 with effective user 0: the caller has lent the program none of its own
    // rights, so the caller's variables must be ignored.
    ProcessIds setuidByUser = plain;
    setuidByUser.effective_uid = 0;
    setuidByUser.secure_exec = true;
    // Differs from the case before only in the real user, which shows that it is the real user
    // being root that lets the variables count.
    ProcessIds setuidByRoot = setuidByUser;
    setuidByRoot.real_uid = 0;
    // Only the group ids differ and secure_exec is not set, so the ids alone must be enough to
    // refuse.
    ProcessIds setgidByUser = plain;
    setgidByUser.effective_gid = 0;
    // The opposite case: all ids match, and secure_exec alone must be enough to refuse.
    ProcessIds droppedAfterSetuid = plain;  // ids equal again, AT_SECURE stays
    droppedAfterSetuid.secure_exec = true;
    ProcessIds rootPlain;
    const Case cases[] = {
        {"an ordinary program of a user", plain, true},
        {"an ordinary program of root", rootPlain, true},
        {"set-user-id, run by a user", setuidByUser, false},
        {"set-user-id, run by root", setuidByRoot, true},
        {"set-group-id, run by a user", setgidByUser, false},
        {"set-user-id that gave its privileges up", droppedAfterSetuid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallationEnvironment env(c.ids);
        EXPECT_EQ(env.trusted(), c.trusted);

        // Cleared for each case, because the case before left its own values set.
        unsetenv("QUIVR_CONFIG");
        unsetenv("QUIVR_SHM_KEY");
        // An arbitrary start value that shows whether shmKey() writes to its output: it must still
        // be -7 when the call returns false.
        int key = -7;
        EXPECT_STREQ(env.masterConfigPath().c_str(), "/etc/Quivr.cfg");
        EXPECT_FALSE(env.configVariableSet());
        EXPECT_FALSE(env.shmKey(&key));

        setenv("QUIVR_CONFIG", "/home/someone/Quivr.cfg", 1);
        setenv("QUIVR_SHM_KEY", "1234", 1);
        // The same object sees variables set after it was built, so they are looked up at each
        // call and not in the constructor.
        EXPECT_STREQ(env.masterConfigPath().c_str(),
                     c.trusted ? "/home/someone/Quivr.cfg" : "/etc/Quivr.cfg");
        EXPECT_EQ(env.configVariableSet(), c.trusted);
        EXPECT_EQ(env.shmKey(&key), c.trusted);
        EXPECT_EQ(key, c.trusted ? 1234 : -7);

        // Set but empty: the default file, still "set" for the segment sweep.
        setenv("QUIVR_CONFIG", "", 1);
        EXPECT_STREQ(env.masterConfigPath().c_str(), "/etc/Quivr.cfg");
        EXPECT_EQ(env.configVariableSet(), c.trusted);
    }
    // The test program itself is no set-id program.
    EXPECT_FALSE(ProcessIds::current().setId());
    EXPECT_TRUE(InstallationEnvironment().trusted());
}

// Follows the whole path from the variable to a setting: QUIVR_CONFIG names the master file, that
// file names Quivr_config beside it, and MASTER is read from there.
TEST_F(InstallationEnvironmentTest, AnotherMasterFileIsRead) {
    ScratchDir dir;
    std::string master = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    dir.write("Quivr_config", "MASTER = /private/Quivr_master\n");
    setenv("QUIVR_CONFIG", master.c_str(), 1);
    string errors;
    std::unique_ptr<Configuration> config =
        ConfigurationReader::readInstallation(InstallationEnvironment(), errors);
    ASSERT_NE(config, nullptr) << errors.c_str();
    EXPECT_STREQ(config->master().master_config_file.c_str(), master.c_str());
    EXPECT_STREQ(config->text("MASTER").c_str(), "/private/Quivr_master");
}

}  // namespace
