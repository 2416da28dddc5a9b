// Each link of a serial step's set-up failing in the real starter under the
// fake start daemon, a fake job-queue daemon on hostA answering the
// credential (81) and executable (59) requests: the step ends REJECTED with
// its message in the one status report the start daemon gets, the starter
// exits 0, the program never runs, the status file is gone, and what the
// failing link found is left as it was. Beside them the one staging that
// finds a file there and goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "FetchReplies.h"
#include "FollowedStarterTest.h"

using namespace qvharness;
using followed::DISPATCH;
using followed::FakeStarterFollowTest;
using followed::PassedReport;
using startertest::HOST;

namespace {

// The last component, "my job", is the name the staged copy takes, so the rows look for it at
// "<iwd>/<step>/my job". The space in both parts must survive all the way to the starter.
const char* const PROGRAM = "/submit dir/my job";
// The spooled executable is a script, so a run that really happened can be told by "staged" in the
// step's ".out" file.
const char* const STAGED = "#!/bin/sh\necho staged\n";

// The fake daemon's answers are fixed once in SetUp for all rows; a row steers them only through
// `found` and through what it puts into the job or on the disk. Each test gets a fixture of its
// own, so journals, job numbers and `found` do not carry over from one test to the other.
class StarterSetUpFailureTest : public FakeStarterFollowTest {
public:
    void SetUp() override {
        // The administrator's prolog writes down each step it ran for.
        prologs = tree.root() + "/prologs";
        std::string prolog = tree.root() + "/prolog";
        // One line is appended per step, closed by a newline. The check searches for the step id
        // with that newline, so an id that is merely the beginning of a longer one does not match.
        std::ofstream(prolog) << "#!/bin/sh\necho \"$QUIVR_STEP_ID\" >> " << prologs << "\n";
        // A file made by ofstream has no execute permission, so the script needs it set before it
        // can serve as a prolog.
        ASSERT_EQ(0, chmod(prolog.c_str(), 0755));
        settings.push_back({"JOB_PROLOG", prolog});
        FakeStarterFollowTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp returns only from that function; without
        // this check the set-up below would go on with a half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        source = tree.root() + "/spooled";
        std::ofstream(source) << STAGED;
        schedd.answer(SendCredentialsCmd, FakePeer::Reply::hangUp());
        // `found` is read anew at each request, so a row can switch the answer after the daemon is
        // already listening: the content of `source` while it is true, otherwise just a flag of 0
        // and no file.
        schedd.answer(SendExecutableCmd, FakePeer::Reply::custom([this](QvStream& stream, const Received& r) {
                          if (found.load()) return fileReply(source).run(stream, r);
                          return sendFetchFlag(stream, 0);
                      }));
        // The answers are in place before the port opens, so no request can arrive ahead of its
        // reply.
        ASSERT_TRUE(schedd.listen(9605));
        ASSERT_TRUE(fakes.start(HOST, "starter follow start hostA.*\n"));
    }

    // Job `number` of nobody: by default a step that stages nothing, its
    // credential not fetched.
    Job* jobOf(int number) { return followed::stepJob(number, *nobody, iwd, PROGRAM, "", DISPATCH); }
    // Makes the job's step stage its executable into the execute folder.
    static void staged(Job& job) {
        // Only the first step is changed, which is enough as these jobs have one step that
        // matters. It must run before the start order is sent, since the order carries the job.
        Step* step = job.steps()->first();
        step->stepVars()->checkpoint(StepVars::CHECKPOINT_NO);
        step->masterTask()->taskVars()->executableIndex(0);
    }
    // Makes the job's step checkpointable, its checkpoint folder
    // "<iwd>/<step>.ckpt", its run folder from `source` and `execute`.
    void checkpointable(Job& job, const std::string& step, StepVars::ckpt_execute_dir_source_t source,
                        const std::string& execute) const {
        // The parameter `source` hides the fixture's member of that name here: it chooses where
        // the run folder comes from and has nothing to do with the spooled executable. With
        // FROM_CONFIG the rows expect the run folder at "<execute>/<step>"; with FROM_JOB they
        // expect `execute` itself to be used.
        StepVars* vars = job.steps()->first()->stepVars();
        vars->checkpoint(0);
        vars->ckptDir(iwd.c_str());
        vars->ckptFile((step + ".ckpt").c_str());
        vars->ckptExecuteDirSource(source);
        vars->ckptExecuteDir(execute.c_str());
        job.steps()->first()->masterTask()->taskVars()->executableIndex(0);
    }
    // A folder of `uid` with `mode`.
    static void folder(const std::string& path, int uid, mode_t mode) {
        ASSERT_EQ(0, mkdir(path.c_str(), mode)) << path;
        // mkdir's mode is cut by the umask, so chmod sets the exact one. The group is left alone
        // by the -1 below, and giving the folder to another user needs root.
        ASSERT_EQ(0, chmod(path.c_str(), mode));
        ASSERT_EQ(0, chown(path.c_str(), (uid_t)uid, (gid_t)-1));
    }
    static void file(const std::string& path, const std::string& text, int uid) {
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the owner changes. An existing file would be truncated.
        std::ofstream(path) << text;
        ASSERT_EQ(0, chown(path.c_str(), (uid_t)uid, (gid_t)-1));
    }
    // Counts over the whole journal since the fixture began, so a test with several steps has to
    // compare the counts before and after each one.
    int requests(int code) const {
        int n = 0;
        for (const Received& r : schedd.journal()) n += r.code == code;
        return n;
    }
    // Reports of all steps so far are kept together; this picks one step's and keeps their order,
    // so the last element is the latest report.
    std::vector<PassedReport> reportsOf(const std::string& step) {
        std::vector<PassedReport> mine;
        for (const PassedReport& r : passedReports())
            if (r.step == step) mine.push_back(r);
        return mine;
    }

    FakePeer schedd{block, "hostA"};
    // Atomic because the reply may read it on another thread than the one on which a row changes
    // it.
    std::atomic<bool> found{true};
    std::string source;
    std::string prologs;
};

// One loop drives the table: a row prepares the job and the disk, the order goes out, the
// starter's end is awaited, `left` inspects and cleans up, and only then come the common checks.
// The rows share one fixture and one execute folder, so each must undo what would disturb the
// next.
TEST_F(StarterSetUpFailureTest, EachLinkEndsTheStepRejectedWithItsMessageAndLeavesWhatItFound) {
    const int uid = (int)nobody->pw_uid;
    struct passwd* other_account = getpwnam("daemon");
    ASSERT_NE(nullptr, other_account);
    // Copied out now, because the next getpwnam call may overwrite the entry that `other_account`
    // points to.
    const uid_t other = other_account->pw_uid;
    // getpwnam's answer is one buffer: the fixture's owner again.
    nobody = getpwnam("nobody");
    const std::string away = iwd + ".away";
    const std::string elsewhere = tree.root() + "/elsewhere";
    // The link row points here. The target exists, so the refusal is owed to the link itself and
    // not to a dangling name.
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0777));
    struct Row {
        const char* name;
        // Changes the job and the machine for step `s`.
        std::function<void(Job&, const std::string& s)> prepare;
        std::string message;  // in the final report
        bool prolog;          // the administrator's prolog ran
        int credentials, executables;  // requests the fake daemon saw
        // What is left behind; undoes what prepare changed.
        std::function<void(const std::string& s)> left;
    } rows[] = {
        {"root's credential",
         [](Job& job, const std::string&) {
             // The one row in which the prolog must not have run: this refusal comes before it,
             // while the other credential rows fail after it.
             job.credential()->userName("root");
             job.credential()->uid(0);
             job.credential()->gid(0);
         },
         "Cannot run a job for root, uid=0, gid=0.", false, 0, 0, [](const std::string&) {}},
        {"an execute folder that cannot be entered",
         [&](Job&, const std::string&) { ASSERT_EQ(0, rename(iwd.c_str(), away.c_str())); },
         "Cannot chdir to execute directory, " + iwd + ", on hostB.", true, 0, 0,
         [&](const std::string&) { ASSERT_EQ(0, rename(away.c_str(), iwd.c_str())); }},
        {"a user unknown here",
         [](Job& job, const std::string&) {
             job.credential()->userName("qvnosuchuser");
             job.credential()->uid(54321);
         },
         "Uid cannot be verified on hostB.", true, 0, 0, [](const std::string&) {}},
        {"a group not the owner's", [](Job& job, const std::string&) { job.credential()->gid(4242); },
         "Gid cannot be verified on hostB.", true, 0, 0, [](const std::string&) {}},
        {"the credential refused", [](Job& job, const std::string&) { job.credential()->flags(0x1); },
         "Cannot get user credentials from Schedd.", true, 4, 0, [](const std::string&) {}},
        {"a run folder of another user",
         [&](Job& job, const std::string& s) {
             staged(job);
             // The folder stands where the starter wants its own, but belongs to someone else. No
             // executable request is expected, so the refusal must come before the fetch.
             folder(iwd + "/" + s, (int)other, 0700);
         },
         "Cannot create the run directory, ", true, 0, 0,
         [&](const std::string& s) {
             struct stat st;
             ASSERT_EQ(0, lstat((iwd + "/" + s).c_str(), &st));
             EXPECT_EQ(other, st.st_uid);
             EXPECT_NE(0, access((iwd + "/" + s + "/my job").c_str(), F_OK));
             rmdir((iwd + "/" + s).c_str());
         }},
        {"a run folder that is a link",
         [&](Job& job, const std::string& s) {
             staged(job);
             ASSERT_EQ(0, symlink(elsewhere.c_str(), (iwd + "/" + s).c_str()));
         },
         "Cannot create the run directory, ", true, 0, 0,
         [&](const std::string& s) {
             EXPECT_NE(0, access((elsewhere + "/my job").c_str(), F_OK)) << "nothing staged through the link";
             // A link is removed with unlink; rmdir would fail on it.
             unlink((iwd + "/" + s).c_str());
         }},
        {"an executable staged before, not checkpointable",
         [&](Job& job, const std::string& s) {
             staged(job);
             // Owner and mode are right here, so the folder passes and it is the file inside that
             // stops the step. Without a checkpoint the file is refused unread: no executable
             // request is made to compare it.
             folder(iwd + "/" + s, uid, 0700);
             file(iwd + "/" + s + "/my job", "earlier", uid);
         },
         "2512-939 The staged executable ", true, 0, 0,
         [&](const std::string& s) {
             EXPECT_EQ("earlier", readWhole(iwd + "/" + s + "/my job"));
             unlink((iwd + "/" + s + "/my job").c_str());
             rmdir((iwd + "/" + s).c_str());
         }},
        {"a checkpointable step's own earlier copy that differs",
         [&](Job& job, const std::string& s) {
             // Unlike the row before, the executable is fetched once, to be compared with the copy
             // already there. "earlier" differs from STAGED, so the step still ends.
             checkpointable(job, s, StepVars::FROM_CONFIG, iwd);
             folder(iwd + "/" + s, uid, 0700);
             file(iwd + "/" + s + "/my job", "earlier", uid);
         },
         "2512-939 The staged executable ", true, 0, 1,
         [&](const std::string& s) {
             EXPECT_EQ("earlier", readWhole(iwd + "/" + s + "/my job"));
             EXPECT_NE(0, access((iwd + "/" + s + "/my job.tmp").c_str(), F_OK)) << "the fetched copy goes";
             unlink((iwd + "/" + s + "/my job").c_str());
             rmdir((iwd + "/" + s).c_str());
             rmdir((iwd + "/" + s + ".ckpt").c_str());
         }},
        {"a file where the checkpoint folder goes",
         [&](Job& job, const std::string& s) {
             checkpointable(job, s, StepVars::FROM_CONFIG, iwd);
             file(iwd + "/" + s + ".ckpt", "a file", uid);
         },
         "Cannot create the ckpt_subdir directory, ", true, 0, 0,
         [&](const std::string& s) {
             EXPECT_EQ("a file", readWhole(iwd + "/" + s + ".ckpt"));
             // The missing run folder shows the order of the links: the checkpoint folder is made
             // first, and its failure stops the rest.
             EXPECT_NE(0, access((iwd + "/" + s).c_str(), F_OK)) << "no run folder";
             unlink((iwd + "/" + s + ".ckpt").c_str());
         }},
        {"the job's own run folder missing",
         [&](Job& job, const std::string& s) { checkpointable(job, s, StepVars::FROM_JOB, iwd + "/" + s + ".job"); },
         "Cannot chdir to run directory, ", true, 0, 0,
         [&](const std::string& s) {
             EXPECT_NE(0, access((iwd + "/" + s + ".job").c_str(), F_OK)) << "not made";
             rmdir((iwd + "/" + s + ".ckpt").c_str());
         }},
        {"the executable not found",
         [&](Job& job, const std::string&) {
             staged(job);
             // Each fetch now gets the flag 0, and four requests are expected before the starter
             // gives up. `left` must set it back to true, or later staging rows would fail for
             // this reason instead of their own.
             found = false;
         },
         "Cannot receive executable from Schedd", true, 0, 4,
         [&](const std::string& s) {
             found = true;
             EXPECT_NE(0, access((iwd + "/" + s + "/my job").c_str(), F_OK));
             rmdir((iwd + "/" + s).c_str());
         }},
        {"the step's socket path taken by a file",
         [&](Job&, const std::string& s) { file(comm + "/." + s + "_child_sun", "mine", 0); },
         "Cannot establish unix domain listen socket for path", true, 0, 0,
         [&](const std::string& s) {
             struct stat st;
             // lstat looks at the entry itself, so a link put in the file's place would not pass
             // as a regular file.
             ASSERT_EQ(0, lstat((comm + "/." + s + "_child_sun").c_str(), &st));
             EXPECT_TRUE(S_ISREG(st.st_mode)) << "neither followed nor removed";
             EXPECT_EQ("mine", readWhole(comm + "/." + s + "_child_sun"));
         }},
    };
    // Raised before use: the first row is job 41 and the thirteenth and last is job 53.
    int number = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string step = followed::stepOf(++number);
        // Taken before the order is sent, so the differences below belong to this row alone.
        const int credentials = requests(SendCredentialsCmd), executables = requests(SendExecutableCmd);
        Job* job = jobOf(number);
        row.prepare(*job, step);
        bool taken = followed::sendStartOrder(block, HOST, *job);
        // Released before the ASSERT, which would otherwise leave the test with the reference
        // still held.
        job->rel_ref("followed");
        ASSERT_TRUE(taken);
        pid_t pid = starterOf(step);
        ASSERT_GT(pid, 0) << shown();
        bool ended = fakes.waitForLines(HOST, "starter step=" + step + " exit=", 1, 60000);
        bool passed = fakes.waitForLines(HOST, "report code=63 version=230 step=" + step + " ack=1", 1);
        // Runs after the wait for the starter's end, so it does not race with it, and before the
        // ASSERTs, so the clean-up also happens when one of them leaves the test.
        row.left(step);
        ASSERT_TRUE(ended) << shown(pid);
        ASSERT_TRUE(passed) << shown(pid);
        // The start daemon is told once, at the end: REJECTED, the message.
        const std::string p = " pid=" + std::to_string(pid);
        // The whole list is compared, in order, so an additional status report or a missing step
        // of the exchange fails too. The exit is 0 although the step is rejected.
        EXPECT_EQ((std::vector<std::string>{"starter step=" + step + p, "starter code=129 via=unix" + p,
                                            "starter code=128" + p + " sent=1 reply=00000001",
                                            "starter code=117 via=unix step=" + step,
                                            "starter code=63 via=unix step=" + step + " state=12",
                                            "starter step=" + step + " exit=0"}),
                  starterLines(step, pid))
            << shown(pid);
        std::vector<PassedReport> reports = reportsOf(step);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(Status::STATE_REJECTED, reports[0].state);
        EXPECT_NE(std::string::npos, reports[0].messages.find(row.message)) << reports[0].messages;
        EXPECT_EQ(row.credentials, requests(SendCredentialsCmd) - credentials);
        EXPECT_EQ(row.executables, requests(SendExecutableCmd) - executables);
        // Nothing ran, and the delivered report took the status file.
        EXPECT_NE(0, access((iwd + "/" + step + ".out").c_str(), F_OK));
        EXPECT_NE(0, access((tree.root() + "/spool/status/" + step).c_str(), F_OK)) << shown(pid);
        // An equality, so it fails both when an expected prolog did not run and when an unexpected
        // one did.
        EXPECT_EQ(row.prolog, readWhole(prologs).find(step + "\n") != std::string::npos) << readWhole(prologs);
    }
    // The socket row's file is removed only here, and `number` still names that row's job because
    // it is the last in the table. A row added after it would change which path this removes.
    unlink((comm + "/." + followed::stepOf(number) + "_child_sun").c_str());
}

// The one staging that finds a file and goes on: a checkpointable step's
// own earlier copy, fetched again beside it as ".tmp", is the same; the
// fetched copy goes, the earlier one runs and the step completes.
TEST_F(StarterSetUpFailureTest, ACheckpointableStepsEqualEarlierCopyIsKeptAndRuns) {
    const int uid = (int)nobody->pw_uid;
    const std::string step = followed::stepOf(60);
    const std::string run_dir = iwd + "/" + step;
    Job* job = jobOf(60);
    checkpointable(*job, step, StepVars::FROM_CONFIG, iwd);
    folder(run_dir, uid, 0700);
    file(run_dir + "/my job", STAGED, uid);
    // The kept copy is the one that gets executed, and file() gives it no execute permission.
    ASSERT_EQ(0, chmod((run_dir + "/my job").c_str(), 0755));
    bool taken = followed::sendStartOrder(block, HOST, *job);
    job->rel_ref("followed");
    ASSERT_TRUE(taken);
    pid_t pid = starterOf(step);
    ASSERT_GT(pid, 0) << shown();
    bool ended = fakes.waitForLines(HOST, "starter step=" + step + " exit=", 1, 60000);
    // Everything the checks need is read before the clean-up, and the clean-up comes before the
    // ASSERTs, so a failure leaves nothing behind in the execute folder.
    std::string output = readWhole(iwd + "/" + step + ".out");
    bool tmp_left = access((run_dir + "/my job.tmp").c_str(), F_OK) == 0;
    std::string kept = readWhole(run_dir + "/my job");
    unlink((run_dir + "/my job").c_str());
    unlink((run_dir + "/my job.tmp").c_str());
    rmdir(run_dir.c_str());
    rmdir((iwd + "/" + step + ".ckpt").c_str());
    ASSERT_TRUE(ended) << shown(pid);
    // The fixture is new and runs a single step, so the plain total is enough: one fetch, for the
    // comparison.
    EXPECT_EQ(1, requests(SendExecutableCmd));
    EXPECT_FALSE(tmp_left);
    EXPECT_EQ(STAGED, kept);
    EXPECT_EQ("staged\n", output) << shown(pid);
    ASSERT_TRUE(fakes.waitForLines(HOST, "report code=63 version=230 step=" + step + " ack=1", 3)) << shown(pid);
    std::vector<PassedReport> reports = reportsOf(step);
    // A step that runs is reported three times, against once for a rejected one; the last report,
    // at index 2, holds the final state.
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(Status::STATE_COMPLETED, reports[2].state);
}

}  // namespace
