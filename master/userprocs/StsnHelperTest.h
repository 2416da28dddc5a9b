// The fixture of the tests of the master's checkpoint/restart helpers:
// Quivr_master on hostA (MasterRunTest), qv_fake_stsn_helper linked under
// the helpers' names into a folder beside the configured STARTER, and fake
// peers on hostA's start daemon and job-queue daemon ports that journal the
// checkpoint (93) and migrate (239) updates the master sends. Orders go
// from a peer on hostA, as a start daemon (94) or a job-queue daemon (238).
#ifndef QV_MASTER_STSN_HELPER_TEST_H
#define QV_MASTER_STSN_HELPER_TEST_H

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "HelperJournal.h"
#include "MasterRunTest.h"
#include "MigrationPeers.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/StasisnetCkptParms.h"

namespace qvharness {

const int STARTD_PORT = 9611;
const int SCHEDD_PORT = 9605;

class StsnHelperTest : public MasterRunTest {
protected:
    StsnHelperTest() : startd(block, "hostA"), schedd(block, "hostA") {
        config.set("STARTER", helpers() + "/Quivr_starter");
        config.set("LOG_DIRECTORY", tree.log());
        config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG D_CKPT D_COMMAND");
        startd.answer(CkptUpdateCmd, FakePeer::Reply::none());
        schedd.answer(CkptUpdateCmd, FakePeer::Reply::none());
        schedd.answer(MigrateUpdateCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        MasterRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The helpers run as the order's user: they read their scripts and
        // write their journals and tags here.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        for (const std::string& dir : {helpers(), ckptDir()}) {
            ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
            ASSERT_EQ(0, chmod(dir.c_str(), 0777));
        }
        ASSERT_EQ(0, symlink(QV_FAKE_DAEMON, (helpers() + "/Quivr_starter").c_str()));
        for (const char* name : {"qv_stsn-checkpoint", "qv_stsn-migrate", "qv_stsn-resume"})
            ASSERT_EQ(0, symlink(QV_FAKE_STSN_HELPER, (helpers() + "/" + name).c_str()));
        struct passwd* pw = getpwnam(ORDINARY_NAME);
        ASSERT_NE(nullptr, pw);
        user_uid = (int)pw->pw_uid;
        user_gid = (int)pw->pw_gid;
    }

    // The master serving, then the peers listening (the start-up checks
    // want their ports free).
    pid_t serve(const std::vector<std::string>& extra = {}) {
        pid_t pid = startServing(extra);
        EXPECT_TRUE(startd.listen(STARTD_PORT));
        EXPECT_TRUE(schedd.listen(SCHEDD_PORT));
        return pid;
    }

    std::string helpers() { return tree.root() + "/helpers"; }
    std::string ckptDir() { return tree.root() + "/ckpt"; }
    void script(const std::string& helper, const std::string& text) {
        ASSERT_TRUE(writeWhole(helpers() + "/" + helper + ".script", text));
    }
    std::string journal(const std::string& helper) { return readWhole(helpers() + "/" + helper + ".journal"); }
    std::vector<HelperStart> starts(const std::string& helper) { return helperStarts(journal(helper)); }
    int journalCount(const std::string& helper, const std::string& text) {
        std::string j = journal(helper);
        int n = 0;
        for (size_t at = j.find(text); at != std::string::npos; at = j.find(text, at + 1)) n++;
        return n;
    }
    // Waits until the helper's journal holds `count` times `text`.
    bool journaled(const std::string& helper, const std::string& text, int count = 1, int ms = 20000) {
        return waitUntil([&] { return journalCount(helper, text) >= count; }, ms);
    }

    Credential* credentialOf(const std::string& user, int uid, int gid) {
        Credential* c = new Credential;
        c->userName(user.c_str());
        c->uid(uid);
        c->gid(gid);
        return c;
    }
    Credential* userCredential() { return credentialOf(ORDINARY_NAME, user_uid, user_gid); }

    // Sends `order` from hostA as `who`; true when it went.
    bool sendCkpt(CkptParms& order, Who who = DAEMON_USER, size_t cut_words = 0) {
        bool sent = false;
        runAs(who, [&] {
            FakePeer sender(block, "hostA");
            sent = sendCkptOrder(sender, address(), MASTER_STREAM_PORT, order, QV_XactStartd, QV_XactMaster,
                                 cut_words);
        });
        return sent;
    }
    bool sendMigrate(MigrateParms& order, Who who = DAEMON_USER, size_t cut_words = 0) {
        bool sent = false;
        runAs(who, [&] {
            FakePeer sender(block, "hostA");
            sent = sendMigrateOrder(sender, address(), MASTER_STREAM_PORT, order, QV_XactSchedd, QV_XactMaster,
                                    cut_words);
        });
        return sent;
    }

    std::vector<CkptUpdateSeen> ckptUpdates(const FakePeer& peer, const std::string& step) {
        std::vector<CkptUpdateSeen> of;
        for (const CkptUpdateSeen& u : ckptUpdatesOf(peer))
            if (u.step == step) of.push_back(u);
        return of;
    }
    std::vector<MigrateUpdateSeen> migrateUpdates(const std::string& step) {
        std::vector<MigrateUpdateSeen> of;
        for (const MigrateUpdateSeen& u : migrateUpdatesOf(schedd))
            if (u.step == step) of.push_back(u);
        return of;
    }
    // Waits for the job-queue daemon's report of `step` (93 or 239 with
    // `final_event`).
    bool ckptReported(const std::string& step, int ms = 20000) {
        return waitUntil([&] { return !ckptUpdates(schedd, step).empty(); }, ms);
    }
    bool migrateEnded(const std::string& step, int ms = 20000) {
        return waitUntil([&] {
            for (const MigrateUpdateSeen& u : migrateUpdates(step))
                if (u.event == MigrateUpdateData::MIGRATE_PAUSED || u.event == MigrateUpdateData::MIGRATE_END)
                    return true;
            return false;
        }, ms);
    }
    // Sends `abort` until `done` (an abort can come before the master has
    // listed the helper it started): at most 20 times.
    bool abortUntil(const std::function<bool()>& send, const std::function<bool()>& done) {
        for (int i = 0; i < 20; i++) {
            if (!send()) return false;
            if (waitUntil(done, 1000)) return true;
        }
        return false;
    }

    FakePeer startd, schedd;
    int user_uid = -1, user_gid = -1;
};

// The groups `user` (of group `gid`) has on this machine, sorted.
inline std::vector<int> groupsOf(const char* user, int gid) {
    int n = 64;
    std::vector<gid_t> got(n);
    if (getgrouplist(user, (gid_t)gid, got.data(), &n) < 0) return {};
    std::vector<int> groups(got.begin(), got.begin() + n);
    std::sort(groups.begin(), groups.end());
    return groups;
}

}  // namespace qvharness

#endif
