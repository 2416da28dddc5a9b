// The owner's identity from a credential: the checks against this machine's
// account, and, in children of the test as root for nobody, each way of
// taking the identity and whether a way back to root is left.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "job/Credential.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"

namespace {

struct Nobody {
    Nobody() {
        struct passwd* entry = getpwnam("nobody");
        if (entry == nullptr) return;
        uid = (int)entry->pw_uid;
        gid = (int)entry->pw_gid;
    }
    int uid = -1, gid = -1;
};

void fill(Credential& c, const char* name, int uid, int gid) {
    c.userName(name);
    c.uid(uid);
    c.gid(gid);
}

TEST(CredentialChecksTest, TheAccountHereMustHaveTheCredentialsIds) {
    Nobody nobody;
    if (nobody.uid < 0) GTEST_SKIP() << "no user nobody";
    struct Row {
        const char* what;
        const char* name;
        int uid, gid;
        int uid_rc, gid_rc;
        bool privileged;
    } rows[] = {
        {"nobody as it is", "nobody", nobody.uid, nobody.gid, 0, 0, false},
        {"another uid", "nobody", nobody.uid + 1, nobody.gid, Credential::IDENTITY_MISMATCH, 0, false},
        {"a group nobody is not in", "nobody", nobody.uid, 0, 0, Credential::IDENTITY_MISMATCH, true},
        {"no such account", "qv-no-such-user", 4321, 4321, Credential::IDENTITY_NO_USER,
         Credential::IDENTITY_NO_USER, false},
        {"root", "root", 0, 0, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Credential c;
        fill(c, row.name, row.uid, row.gid);
        EXPECT_EQ(row.uid_rc, c.verifyUid());
        EXPECT_EQ(row.gid_rc, c.verifyGid());
        string reason = "left over";
        EXPECT_EQ(row.uid_rc != 0 ? row.uid_rc : row.gid_rc, c.authorized(reason));
        EXPECT_TRUE(reason.empty());
        EXPECT_EQ(row.privileged, c.isPrivileged());
        string text;
        c.getSupplimentalMsg("prog", text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(0, c.removeCredentials());
    }
}

// Runs `take` in a child as root and then checks the child's ids: 0 when
// all are nobody's (file-system ones too when `fs`) and root cannot be
// taken back; a code naming what failed otherwise.
int inChild(const std::function<int()>& take, int uid, int gid, bool fs) {
    pid_t child = fork();
    if (child == 0) {
        if (take() != 0) _exit(1);
        uid_t r, e, s;
        gid_t rg, eg, sg;
        if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) _exit(2);
        if ((int)r != uid || (int)e != uid || (int)s != uid) _exit(3);
        if ((int)rg != gid || (int)eg != gid || (int)sg != gid) _exit(4);
        if (fs && ((int)setfsuid((uid_t)-1) != uid || (int)setfsgid((gid_t)-1) != gid)) _exit(5);
        if (setuid(0) == 0 || seteuid(0) == 0) _exit(6);
        gid_t groups[64];
        int n = getgroups(64, groups);
        for (int i = 0; i < n; i++)
            if (groups[i] == 0) _exit(7);
        _exit(0);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(CredentialIdentityTest, EachFormLeavesRootForGood) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another identity needs root";
    Nobody nobody;
    if (nobody.uid < 0) GTEST_SKIP() << "no user nobody";
    Credential c;
    fill(c, "nobody", nobody.uid, nobody.gid);
    // Looked up here, as the parent of a task does: the child reads the record.
    ASSERT_EQ(0, c.verifyUid());
    struct Row {
        const char* what;
        std::function<int()> take;
        bool fs;
    } rows[] = {
        {"process credentials 0", [&] { return c.setGroups() || c.setProcessCredentials(0); }, false},
        {"process credentials 256", [&] { return c.setGroups() || c.setProcessCredentials(256); }, true},
        {"process credentials 448", [&] { return c.setGroups() || c.setProcessCredentials(448); }, true},
        {"group then user ids",
         [&] { return c.setUserRgidEgid() || c.setGroups() || c.setUserRuidEuid(); }, false},
        // As in a task of a starter that runs as its administrator (uid 1
        // here) and switched its thread to root for the fork.
        {"a child of an administrator's process",
         [&] {
             if (seteuid(1) != 0 || EffectiveIdentity::setEuid(0) != 0) return -1;
             return c.setGroups() != 0 || c.setProcessCredentials(448) != 0 ? 1 : 0;
         },
         true},
    };
    for (const Row& row : rows) {
#if defined(__SANITIZE_THREAD__)
        // The sanitizer's own thread in the child keeps the administrator's
        // id that the per-thread switch to root left it, and the C library
        // ends a process whose threads disagree on a process-wide change.
        if (std::string(row.what) == "a child of an administrator's process") continue;
#endif
        EXPECT_EQ(0, inChild(row.take, nobody.uid, nobody.gid, row.fs)) << row.what;
    }

    Credential unknown;
    fill(unknown, "nobody", -1, -1);
    EXPECT_EQ(1, inChild([&] { return unknown.setProcessCredentials(448); }, nobody.uid, nobody.gid, true))
        << "an unknown owner is refused before anything changes";
}

}  // namespace
