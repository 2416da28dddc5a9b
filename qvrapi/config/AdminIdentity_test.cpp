/*
 * Checks how the administrator's user and group names become the global uid, gid and home
 * directory. The tests compare against the root entry of the machine they run on, so they need a
 * readable password and group file. Failing lookups must return -1 and leave no ids from an
 * earlier call, and the message for a missing user is compared word for word.
 */
#include "config/AdminIdentity.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"

namespace {

class AdminIdentityTest : public DefaultCaptureTest {};

TEST_F(AdminIdentityTest, UserAndGroupFromThePasswordAndGroupFiles) {
    struct passwd* root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // The strings are copied out because getpwnam and getgrgid return storage that a later call
    // may reuse.
    std::string rootHome = root->pw_dir;
    struct group* rootGroup = getgrgid(root->pw_gid);
    ASSERT_NE(rootGroup, nullptr);
    std::string rootGroupName = rootGroup->gr_name;

    MasterConfigData master;
    master.admin_user = "root";
    master.admin_group = rootGroupName.c_str();
    string error;
    ASSERT_EQ(0, AdminIdentity::set(master, error)) << error.c_str();
    EXPECT_STREQ(VarrowUidName.c_str(), "root");
    EXPECT_STREQ(VarrowGidName.c_str(), rootGroupName.c_str());
    EXPECT_EQ(VarrowUid, 0);
    EXPECT_EQ(VarrowGid, (int)root->pw_gid);
    EXPECT_STREQ(VarrowHome.c_str(), rootHome.c_str());

    // No group named: the user's own.
    master.admin_group = "";
    // set() first copies the empty group name into VarrowGidName, so finding root's group name
    // there shows that the lookup by gid ran.
    ASSERT_EQ(0, AdminIdentity::set(master, error));
    EXPECT_STREQ(VarrowGidName.c_str(), rootGroupName.c_str());
    EXPECT_EQ(VarrowGid, (int)root->pw_gid);
}

TEST_F(AdminIdentityTest, AMissingUserOrGroupFailsClosed) {
    struct Case {
        const char* user;
        const char* group;
        const char* error;
    };
    const Case cases[] = {
        {"qv-no-such-user", "",
         "the administrator QuivrUserid \"qv-no-such-user\" is not in the password file"},
        {"", "", "the administrator QuivrUserid \"\" is not in the password file"},
        {"root", "qv-no-such-group",
         "the administrator's group QuivrGroupid \"qv-no-such-group\" is not in the group file"},
    };
    for (const Case& c : cases) {
        // A successful call comes first in each round, so the -1 values below come from the
        // failing call clearing the globals and not from their initial state.
        MasterConfigData good;
        good.admin_user = "root";
        string error;
        ASSERT_EQ(0, AdminIdentity::set(good, error));

        MasterConfigData master;
        master.admin_user = c.user;
        master.admin_group = c.group;
        EXPECT_EQ(-1, AdminIdentity::set(master, error)) << c.user;
        EXPECT_STREQ(error.c_str(), c.error);
        // Nothing of the earlier identity is left to run as.
        EXPECT_EQ(VarrowUid, -1);
        // This also holds for the third case, where the user is found: the ids are stored only
        // after the group lookup has succeeded.
        EXPECT_EQ(VarrowGid, -1);
        EXPECT_STREQ(VarrowHome.c_str(), "");
        EXPECT_STREQ(VarrowUidName.c_str(), c.user);
    }
}

TEST_F(AdminIdentityTest, MissingUserMessage) {
    set_dprintf_command("Quivr_master");
    AdminIdentity::reportMissingUser("quivr");
    EXPECT_EQ(
        capture->last(),
        "Quivr_master: 2512-712 Quiverstack daemons cannot be run while QuivrUserid \"quivr\" "
        "is not in /etc/passwd file.\n");
}

}  // namespace
