// The real starter under the fake start daemon, on an interactive step of
// "nobody" that reaches READY with no process: each order, limit or control
// transaction changes its state, ends it at once when it is a terminating
// one, and the end tells the start daemon (117), sends the final status
// (63) and exits 0.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogWatch.h"
#include "StarterJobFile.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "job/Job.h"
#include "job/Status.h"
#include "util/StatusFile.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {
// The journal line of a 117 that came by the unix path. The same report by the other path reads
// via=port and is counted apart in the retry test.
const char* const TOLD = "starter code=117 via=unix step=hostA.4.0";

// Keeps one fake start daemon and its journal for a whole test, while readyStarter may be called
// again for a new starter under it.
class StarterOrdersTest : public StarterTest {
public:
    void SetUp() override {
        spool = tree.root() + "/spool";
        mkdir(spool.c_str(), 0755);
        settings.push_back({"SPOOL", spool});
        StarterTest::SetUp();
    }
    // Runs a starter with the interactive step and waits for its READY
    // report: its pid, or -1.
    pid_t readyStarter(const std::string& script = "") {
        // The caller's script lines go ahead of the run line, so a reply rule is in the script
        // before this starter is run.
        StarterJob job;
        job.id = "hostA.cluster.4";
        job.number = 4;
        job.step_id = "hostA.4.0";
        readied(job);
        if (!fakes.rescript(HOST, script + "starter run 0 job=" + jobFile(job) + "\n")) return -1;
        pid_t pid = nthRun(++ran);
        if (pid <= 0) return -1;
        // The journal keeps the READY reports of earlier runs, so the wait is for as many as there
        // have been runs: the third starter needs three. A test that makes a starter report READY
        // a second time puts this count out for any later run.
        bool ready = fakes.waitForLines(HOST, reportOf(Status::STATE_READY), ran, 30000);
        EXPECT_TRUE(ready) << shown(pid);
        return ready ? pid : -1;
    }
    // The fake's line of a status report; the tests run one starter at a
    // time, so the counts tell the runs apart.
    std::string reportOf(int state) { return "step=hostA.4.0 state=" + std::to_string(state); }
    // Counts journal lines that contain the text anywhere, a line once however often it matches.
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& line : fakes.journal(HOST))
            if (line.find(text) != std::string::npos) n++;
        return n;
    }

    std::string spool;
    // Starters run so far in this test: the index for nthRun and the number of READY reports
    // readyStarter expects.
    size_t ran = 0;
};

// The nine rows share one daemon and one journal, each with a starter of its own. The limit row's
// 100 and 50 must come back in the log as the hard and the soft limit. In the row with kind 4 the
// order must leave the step alone, so that VACATED can only come from the SIGTERM after it.
TEST_F(StarterOrdersTest, EachOrderEndsTheStepWithItsStateAndTheStarterExitsZero) {
    ASSERT_TRUE(fakes.start(HOST));
    struct Row {
        const char* what;
        std::string orders;  // script lines after READY
        int state;           // the final report's
        const char* line;    // in the starter's log
    } rows[] = {
        {"reject: answered, then rejected with the daemon's text", "starter order 0 237 str=no_room_here\n",
         Status::STATE_REJECTED, "Jop step is being rejected (process count = 0)."},
        {"complete", "starter order 0 89\n", Status::STATE_COMPLETED, "Received COMPLETE JOB command."},
        {"a hard wall-clock limit, stored", "starter order 0 78 i32=2 limit=18,100,50\n", Status::STATE_REMOVED,
         "Hard wall clock limit exceeded. Soft limit 50, Hard limit 100"},
        {"kill through 219", "starter order 0 219 i32=15 str=hostA.4.0 i32=53 i32=3 i32=0\n", Status::STATE_REMOVED,
         "Received kill order, step will be terminated."},
        {"219 kind 4 does nothing; SIGTERM vacates",
         "starter order 0 219 i32=15 str=hostA.4.0 i32=53 i32=4 i32=0\nstarter signal 500 TERM\n",
         Status::STATE_VACATED, "Received vacate order, step will be terminated."},
        // The start daemon's signals are orders too.
        {"SIGQUIT kills", "starter signal 0 QUIT\n", Status::STATE_REMOVED, "Received kill order"},
        {"SIGINT removes", "starter signal 0 INT\n", Status::STATE_REMOVED, "Received remove order"},
        {"SIGTSTP vacates", "starter signal 0 TSTP\n", Status::STATE_VACATED, "Received vacate order"},
        {"SIGUSR2 flushes", "starter signal 0 USR2\n", Status::STATE_VACATED, "Received flush order"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        pid_t pid = readyStarter();
        ASSERT_GT(pid, 0) << shown();
        // Taken before the orders go out, because rows share end states: the hard limit row takes
        // the REMOVED reports from 0 to 1, the kill row after it from 1 to 2. Only the growth by
        // one belongs to this row.
        int reports = count(reportOf(r.state)), told = count(TOLD);
        ASSERT_TRUE(fakes.rescript(HOST, r.orders));
        // The exit is waited for before anything is counted, since the 117 and the final status
        // both go out ahead of it.
        EXPECT_EQ(0, exitOf(pid, 30000)) << shown(pid);
        EXPECT_EQ(reports + 1, count(reportOf(r.state))) << shown(pid);
        EXPECT_EQ(told + 1, count(TOLD)) << shown(pid);
        EXPECT_GE(LogWatch(logOf(pid)).find(r.line), 0) << shown(pid);
    }
    // Only the first row sends 237, so after all the rows there is one reply, and the daemon's
    // text is looked for in the log of run 1.
    EXPECT_EQ(1, count("starter order code=237 reply=00000001"));
    EXPECT_GE(LogWatch(logOf(nthRun(1))).find("hostA.4.0 no_room_here"), 0);
}

// One starter goes through all the orders. The effect of each is awaited before the next is sent,
// so a state that was passed over shows as a timeout.
TEST_F(StarterOrdersTest, PreemptAndResumeAreReportedAndTheNewScheddHostIsKept) {
    ASSERT_TRUE(fakes.start(HOST));
    pid_t pid = readyStarter();
    ASSERT_GT(pid, 0) << shown();
    ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 95 i32=1\n"));
    EXPECT_TRUE(fakes.waitForLines(HOST, reportOf(Status::STATE_PREEMPTED), 1, 20000)) << shown(pid);
    ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 96\n"));
    // Two, because the first READY line is the one readyStarter waited for.
    EXPECT_TRUE(fakes.waitForLines(HOST, reportOf(Status::STATE_READY), 2, 20000)) << shown(pid);
    ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 156 str=hostC\n"));
    // The reply is awaited before the status file is opened, as the file is written by the starter
    // and read here by another process.
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter order code=156 reply=00000001", 1, 20000)) << shown(pid);
    struct stat folder;
    ASSERT_EQ(0, stat((spool + "/status").c_str(), &folder));
    // Opened with the uid that owns the folder, so the test need not know which user the starter
    // keeps it as.
    StatusFile file("hostA.4.0", StatusFile::RECOVER, spool.c_str(), folder.st_uid);
    string host;
    EXPECT_EQ(0, file.restore(StatusFile::SCHEDD_HOST, &host)) << shown(pid);
    EXPECT_EQ("hostC", std::string(host.c_str()));
    // Bodies cut short change nothing.
    const std::string report = "starter code=63 via=unix step=hostA.4.0";
    // This text has no state in it, so it counts status reports of any kind. One more at the end
    // means that the two short orders caused none and only the final status was sent.
    int reports = count(report);
    // The 95 lacks its integer and the 78 its limit.
    ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 95\nstarter order 100 78 i32=2\n"));
    // The message of the later order is awaited, so the earlier one's can then be looked up
    // without waiting.
    EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine("Could not receive limit")) << shown(pid);
    EXPECT_GE(LogWatch(logOf(pid)).find("cannot receive adapter_preemptable from Schedd."), 0) << shown(pid);
    ASSERT_TRUE(fakes.rescript(HOST, "starter signal 0 TERM\n"));
    EXPECT_EQ(0, exitOf(pid, 30000)) << shown(pid);
    EXPECT_EQ(reports + 1, count(report)) << shown(pid);
    EXPECT_EQ(1, count(reportOf(Status::STATE_VACATED))) << shown(pid);
    EXPECT_NE(0, access((spool + "/status/hostA.4.0").c_str(), F_OK)) << "removed once the final report went";
}

// Eleven is the first attempt and the ten retries that cleanupJob allows with retry_max = 10, and
// each path gets its own eleven.
TEST_F(StarterOrdersTest, TheEndsReportToTheDaemonIsRetriedTenTimesOnEachPath) {
    ASSERT_TRUE(fakes.start(HOST));
    pid_t pid = readyStarter("starter reply 117 hangup\n");
    ASSERT_GT(pid, 0) << shown();
    // The 117 goes out only when the step ends, so the hangup rule has to be in force together
    // with the order that ends it.
    ASSERT_TRUE(fakes.rescript(HOST, "starter reply 117 hangup\nstarter order 0 89\n"));
    EXPECT_EQ(0, exitOf(pid, 60000)) << shown(pid);
    EXPECT_EQ(11, count(TOLD)) << shown(pid);
    EXPECT_EQ(11, count("starter code=117 via=port step=hostA.4.0")) << shown(pid);
    // The lost 117 does not hold up the rest of the end: the final status still goes, once, and
    // the starter exits 0.
    EXPECT_EQ(1, count(reportOf(Status::STATE_COMPLETED))) << shown(pid);
}

}  // namespace
