// A starter that died while its step ran, and the recovering one (-r) the
// start daemon runs for the same step: the real programs under the fake
// start daemon, the test playing the job-queue daemon that answers the
// owner's credential (81).
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "FakePeer.h"
#include "LogWatch.h"
#include "StarterJobFile.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "job/Status.h"
#include "job/Step.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

// This id also names the status file under the spool folder and marks the step's lines in the fake
// daemon's journal.
const char* const STEP = "hostA.5.0";
const int SCHEDD_PORT = 9605;

// The owner's credential as the job-queue daemon answers 81.
FakePeer::Reply credentialReply(const char* name, int uid, int gid) {
    return FakePeer::Reply::custom([=](QvStream& stream, const Received&) {
        Credential* c = new Credential();
        c->userName(name);
        c->uid(uid);
        c->gid(gid);
        c->groupName("nogroup");
        stream.routeFlag(0x25000051);
        Element* element = c;
        bool sent = stream.route(element) && stream.endofrecord(TRUE);
        // The result is kept in sent first, so the credential is released whether or not sending
        // worked.
        Element::discard(c);
        return sent;
    });
}

void writeScript(const std::string& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it becomes executable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// Adds to StarterTest a folder of prolog and epilog scripts and a spool folder for status files.
// The epilogs leave their traces as files in iwd, which is how a test sees whether they ran and
// under which uid.
class JobRecoveryTest : public StarterTest {
public:
    void SetUp() override {
        struct passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
        nobody_uid = (int)nobody->pw_uid;
        nobody_gid = (int)nobody->pw_gid;
        char folder[] = "/tmp/qvscripts.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        scripts = folder;
        // mkdtemp creates the folder for its owner only; the user's scripts run as nobody, who
        // must be able to enter it.
        ASSERT_EQ(0, chmod(folder, 0755));
        spool = tree.root() + "/spool";
        mkdir(spool.c_str(), 0755);
        // Added before StarterTest::SetUp runs, so that the setting is already in the list when
        // the base class sets itself up.
        settings.push_back({"SPOOL", spool});
        StarterTest::SetUp();
        // A skip or a fatal failure in the base class returns only from its own SetUp, so it has
        // to be looked for here.
        if (IsSkipped() || HasFatalFailure()) return;
        writeScript(scripts + "/prolog", "exit 0\n");
        // The printed env line puts a variable into the step's environment. Finding it in the user
        // epilog's output later shows that the recovering starter restored the environment the
        // first one had saved.
        writeScript(scripts + "/user_prolog", "echo 'env QVTEST_FROM_PROLOG=prolog-said'\n");
        writeScript(scripts + "/epilog", "id -u > " + iwd + "/epilog.out\n");
        // The uid is written ahead of the variables, so the test can expect it at the very start
        // of the file.
        writeScript(scripts + "/user_epilog", "{ id -u; env; } > " + iwd + "/user_epilog.out\n");
    }
    void TearDown() override {
        for (const char* name : {"/epilog.out", "/user_epilog.out"}) unlink((iwd + name).c_str());
        for (const char* name : {"/prolog", "/user_prolog", "/epilog", "/user_epilog"})
            unlink((scripts + name).c_str());
        // rmdir works only on an empty folder, hence the unlinks before it; scripts is still empty
        // when SetUp skipped early.
        if (!scripts.empty()) rmdir(scripts.c_str());
        StarterTest::TearDown();
    }

    // Publishes the prolog and epilog settings: each program, or none.
    void programs_(bool epilog, bool user_epilog) {
        // Both prologs are set in each row; only the epilogs vary. An empty setting counts as not
        // configured in jobRecovery, which then marks that epilog complete without running it.
        config.set("JOB_PROLOG", scripts + "/prolog");
        config.set("JOB_USER_PROLOG", scripts + "/user_prolog");
        config.set("JOB_EPILOG", epilog ? scripts + "/epilog" : "");
        config.set("JOB_USER_EPILOG", user_epilog ? scripts + "/user_epilog" : "");
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    qvharness::StarterJob job(const std::string& schedd_host) {
        StarterJob j;
        j.id = "hostA.cluster.5";
        j.number = 5;
        j.step_id = STEP;
        readied(j);
        // The host recoverCredential asks for the credential, unless the status file names
        // another.
        j.schedd_host = schedd_host;
        j.step_flags = Step::FLAG_JOB_USER_EXITS_OK;
        return j;
    }

    int count(const std::string& text) {
        int n = 0;
        // Counts matching lines, not matches, so a line holding the text twice adds one.
        for (const std::string& line : fakes.journal(HOST))
            if (line.find(text) != std::string::npos) n++;
        return n;
    }
    std::string reportOf(int state) { return std::string("step=") + STEP + " state=" + std::to_string(state); }

    std::string scripts, spool;
    int nobody_uid = -1, nobody_gid = -1;
};

// Each row runs a first starter until the step is READY, kills it, and starts a second one with -r
// on the same job file. The row sets which epilogs are configured and how the credential request
// is answered. Checked are the final state report, the number of 81s, which epilogs ran, and that
// the status file is gone.
TEST_F(JobRecoveryTest, TheRecoveringStarterEndsTheStepWithItsDueEpilogsAndFinalStatus) {
    ASSERT_TRUE(fakes.start(HOST));
    struct Row {
        const char* what;
        bool epilog, user_epilog;       // configured
        std::string schedd;             // the job's job-queue daemon host
        std::string moved;              // a 156 to this host before the kill
        std::vector<FakePeer::Reply> replies;  // to 81
        bool cut;                       // the status file cut inside its last record
        int credential_requests;        // 81s hostA received
        bool user_epilog_ran, epilog_ran;
        const char* line;               // in the recovering starter's log, or null
        bool pending = false;           // the start daemon's step still PENDING
    };
    // Paired with nobody's uid this gid makes the credential fail authorized, so recoverCredential
    // drops the user's epilog while the administrator's still runs.
    int not_the_group = 54321;
    // A refused 81 is expected four times, because the request is repeated after each hang-up.
    // With the job on hostB nothing arrives, as the peer plays hostA only; in the 156 row the job
    // starts on hostB as well, but the host in the status file leads the request to hostA.
    Row rows[] = {
        {"both epilogs due", true, true, "hostA", "", {credentialReply("nobody", nobody_uid, nobody_gid)}, false, 1,
         true, true, nullptr},
        {"no epilog configured", false, false, "hostA", "", {}, false, 0, false, false, nullptr},
        {"only the administrator's epilog", true, false, "hostA", "", {}, false, 0, false, true, nullptr},
        {"81 refused", true, true, "hostA", "", {FakePeer::Reply::hangUp()}, false, 4, false, true, nullptr},
        {"81 unanswered: no daemon on the job's host", true, true, "hostB", "", {}, false, 0, false, true, nullptr},
        {"a credential that is not authorized", true, true, "hostA", "",
         {credentialReply("nobody", nobody_uid, not_the_group)}, false, 1, false, true,
         "2512-938 User credentials are not authorized."},
        {"a 156 moved the job to hostA", true, true, "hostB", "hostA",
         {credentialReply("nobody", nobody_uid, nobody_gid)}, false, 1, true, true, nullptr},
        {"a status file cut inside its last record", true, true, "hostA", "",
         {credentialReply("nobody", nobody_uid, nobody_gid)}, true, 1, true, true, nullptr},
        {"a step the start daemon still has PENDING", true, true, "hostA", "",
         {credentialReply("nobody", nobody_uid, nobody_gid)}, false, 1, true, true,
         "The Quivr_starter process terminated before the job step completed. The job step is rejected.", true},
    };
    // These run on across the rows because the fake daemon's journal is never cleared: the first
    // row uses runs 1 and 2, the second 3 and 4, while READY is awaited once a row.
    size_t ran = 0, readies = 0;
    int reports = 0, told = 0;
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The test plays the job-queue daemon of hostA.
        FakePeer peer(block, "hostA");
        peer.setTimeout(3000);
        if (!r.replies.empty()) peer.answer(81, r.replies);
        ASSERT_TRUE(peer.listen(SCHEDD_PORT));
        // Traces of the row before would otherwise pass for epilogs run in this one.
        unlink((iwd + "/epilog.out").c_str());
        unlink((iwd + "/user_epilog.out").c_str());
        // Published before either starter is launched, so both work from the same settings.
        programs_(r.epilog, r.user_epilog);
        StarterJob spec = job(r.schedd);
        if (r.pending) spec.machine_states = {{HOST, Status::STATE_PENDING}};
        std::string file = jobFile(spec);
        // jobRecovery rejects a step whose record is still PENDING and vacates one that has got
        // further, so the expected final state follows from the row.
        int ended = r.pending ? Status::STATE_REJECTED : Status::STATE_VACATED;

        // The first starter, READY after both prologs, then killed.
        ASSERT_TRUE(fakes.rescript(HOST, "starter run 0 job=" + file + "\n"));
        pid_t first = nthRun(++ran);
        ASSERT_GT(first, 0) << shown();
        ASSERT_TRUE(fakes.waitForLines(HOST, reportOf(Status::STATE_READY), ++readies, 30000)) << shown(first);
        if (!r.moved.empty()) {
            ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 156 str=" + r.moved + "\n"));
            // The kill below waits until the order has been answered; a starter killed earlier
            // might not have taken the new host.
            ASSERT_TRUE(fakes.waitForLines(HOST, "starter order code=156 reply=00000001", 1, 20000)) << shown(first);
        }
        ASSERT_TRUE(fakes.rescript(HOST, "starter signal 0 KILL\n"));
        // Confirms that the signal ended the first starter, so it had no chance to run epilogs or
        // to report an end of its own.
        ASSERT_EQ(ChildPrograms::SIGNALLED + SIGKILL, exitOf(first, 30000)) << shown(first);
        std::string status_file = spool + "/status/" + STEP;
        if (r.cut) {
            struct stat st;
            ASSERT_EQ(0, stat(status_file.c_str(), &st));
            // Two bytes less leave the last record incomplete. The row still expects both epilogs,
            // since restore keeps what it read before the damage.
            ASSERT_EQ(0, truncate(status_file.c_str(), st.st_size - 2));
        }
        EXPECT_NE(0, access((iwd + "/user_epilog.out").c_str(), F_OK)) << "no epilog yet";

        // The recovering starter takes the same step over.
        reports = count(reportOf(ended));
        told = count(std::string("starter code=117 via=unix step=") + STEP);
        ASSERT_TRUE(fakes.rescript(HOST, "starter run 0 args=-r job=" + file + "\n"));
        pid_t second = nthRun(++ran);
        ASSERT_GT(second, 0) << shown();
        EXPECT_EQ(0, exitOf(second, 60000)) << shown(second);
        LogWatch log(logOf(second));
        EXPECT_GE(log.find("Starter is running in recovery mode."), 0) << log.text();
        // The pending row has the rejected text instead, which its line field checks further down.
        if (!r.pending) {
            EXPECT_GE(log.find("The Quivr_starter process terminated before the job step completed. The job step "
                               "is vacated."),
                      0)
                << log.text();
        }
        EXPECT_EQ(reports + 1, count(reportOf(ended))) << shown(second);
        EXPECT_EQ(told + 1, count(std::string("starter code=117 via=unix step=") + STEP)) << shown(second);
        int requests = 0;
        // The peer is created anew for each row, so its journal holds this row's requests alone.
        for (const Received& got : peer.journal()) requests += got.code == 81;
        EXPECT_EQ(r.credential_requests, requests);
        if (r.line != nullptr) {
            EXPECT_GE(log.find(r.line), 0) << log.text();
        }

        std::string user_epilog = readWhole(iwd + "/user_epilog.out");
        // A file that was never written reads as empty, which here means that the user's epilog
        // did not run.
        EXPECT_EQ(r.user_epilog_ran, !user_epilog.empty()) << log.text();
        if (r.user_epilog_ran) {
            EXPECT_EQ(0u, user_epilog.find(std::to_string(nobody_uid) + "\n")) << user_epilog;
            // The newline in front ties the match to the start of a line; the uid line guarantees
            // one even before the first variable.
            EXPECT_NE(std::string::npos, user_epilog.find("\nQVTEST_FROM_PROLOG=prolog-said\n")) << user_epilog;
        }
        // The administrator's epilog needs no credential of the owner, so it is expected in each
        // row that configures it, even where the user's one is dropped.
        EXPECT_EQ(r.epilog_ran, access((iwd + "/epilog.out").c_str(), F_OK) == 0) << log.text();
        EXPECT_NE(0, access(status_file.c_str(), F_OK)) << "removed once the final report went";
        // Frees the port, which the next row's peer listens on again.
        peer.stop();
    }
}

}  // namespace
