// The real starter takes its step from the fake start daemon: handed on 128
// after its offer, or fetched with -s (88); checked, and given to the job
// manager its mode needs, or ended with its code.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "ObjectWords.h"
#include "StarterJobFile.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

const int RUNNING = ChildPrograms::STILL_RUNNING;
// The acknowledgement as the journal shows it: one int of value 1 in hex.
const char* const ACK = "reply=00000001";
// The step's set-up reached its end: its manager had it.
const char* const READY = " to READY.";

// Hides the fixture's jobFile so that a job is made ready before it is written, and keeps count of
// the starters that the fake has been told to run.
class StepIntakeTest : public StarterTest {
public:
    // Every step here is one the real starter takes to READY.
    std::string jobFile(StarterJob job) {
        // The job came by value, so the caller's copy keeps its own user and paths.
        readied(job);
        return StarterTest::jobFile(job);
    }
    // The journal's 128 lines for `pid`, once there are `count`.
    std::vector<std::string> stepLines(pid_t pid, size_t count) {
        // The space after the pid keeps pid 12 from matching the lines of pid 123.
        std::string text = "starter code=128 pid=" + std::to_string(pid) + " ";
        std::vector<std::string> found;
        waitUntil(
            [&] {
                // The whole journal is read again on each poll, so lines found before must go or
                // they would count twice.
                found.clear();
                for (const std::string& line : fakes.journal(HOST))
                    if (line.find(text) != std::string::npos) found.push_back(line);
                return found.size() >= count;
            },
            20000);
        // After 20 seconds this may hold fewer than count lines; a caller that indexes them checks
        // the size first.
        return found;
    }
    // Ends the starter the fake ran last.
    void kill(pid_t pid) {
        ASSERT_TRUE(fakes.rescript(HOST, "starter signal 0 KILL\n"));
        // A death by signal is journaled as 1000 plus the signal number, so SIGKILL (9) reads
        // 1009. Waiting for it here keeps the next case from starting beside a live starter.
        EXPECT_EQ(1000 + SIGKILL, exitOf(pid));
    }

    // Goes up by one for each "starter run" line sent, since nthRun finds a starter by its place
    // in the journal.
    size_t ran = 0;
};

// Builds the step id the daemon would send, such as hostA.cluster.8.2. The starter makes its own
// shorter id, hostA.8.2, from the same job, and that one is expected in its log.
StarterJob jobOf(const std::string& id, int number, int step, int mode) {
    StarterJob job;
    job.id = id;
    job.number = number;
    job.step_number = step;
    job.step_id = id + "." + std::to_string(step);
    job.mode = mode;
    return job;
}

// Runs one starter per case, all under the same fake. Cases that should run are sent the same job
// a second time and must still have one manager; the others must exit with the code of the check
// that stopped them.
TEST_F(StepIntakeTest, AStepOn128ReachesItsManagerOrEndsTheStarter) {
    ASSERT_TRUE(fakes.start(HOST));
    StarterJob zero = jobOf("hostA.cluster.2", 2, 0, 0);
    // The step has an id, so it passes assignJob and is stopped by the node check in processJob.
    zero.nodes = 0;
    StarterJob unnamed = jobOf("hostA.cluster.3", 3, 0, 0);
    unnamed.step_id = "";
    StarterJob mpich = jobOf("hostA.cluster.4", 4, 0, 1);
    // Still mode 1: this flag alone moves the step from the PARALLEL manager to the MPICH one.
    mpich.flags = 0x40;
    struct Case {
        const char* what;
        StarterJob job;
        int code;                 // RUNNING: its manager has it
        std::vector<std::string> lines;  // in its log
    } cases[] = {
        {"serial, no dot in the id", jobOf("solo", 7, 1, 0), RUNNING, {READY}},
        {"supercomputer step", jobOf("hostA.cluster.5", 5, 0, 4), RUNNING, {READY}},
        {"zero nodes", zero, 7, {"Incomplete job data received from Startd. Exiting", "hostA.2.0 ********** STARTER exiting"}},
        {"empty step id", unnamed, 6, {"Step id of received Job is not valid. Exiting"}},
        {"parallel", jobOf("hostA.cluster.6", 6, 0, 1), RUNNING, {READY, "Launching PARALLEL job manager"}},
        {"parallel MPICH", mpich, RUNNING, {READY, "Launching MPICH job manager"}},
        {"PVM", jobOf("hostA.cluster.8", 8, 2, 2), 7,
         {"Step hostA.8.2 has parallel mode PVM, which no job manager of this starter runs. Exiting"}},
        {"MPICH mode", jobOf("hostA.cluster.9", 9, 0, 5), 7, {"has parallel mode MPICH, which no job manager"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fakes.rescript(HOST, "starter run 0 job=" + jobFile(c.job) + " level=2\n"));
        // Must stay in step with the run line just sent: the first case looks for run 1, the
        // second for run 2.
        pid_t pid = nthRun(++ran);
        ASSERT_GT(pid, 0) << c.what << shown();
        std::vector<std::string> answers = stepLines(pid, 1);
        ASSERT_EQ(1u, answers.size()) << c.what << shown(pid);
        // Holds for the failing cases too: a starter that ends with 6 or 7 has answered 1 before
        // that.
        EXPECT_NE(std::string::npos, answers[0].find(ACK)) << c.what << ": acknowledged before it is checked";
        if (c.code != RUNNING) {
            EXPECT_EQ(c.code, exitOf(pid)) << c.what << shown(pid);
        } else {
            // READY has to be the first line of every case that runs, because this wait uses
            // lines[0].
            EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine(c.lines[0])) << c.what << shown(pid);
            EXPECT_TRUE(fakes.rescript(HOST, "starter send128 0 job=" + jobFile(c.job) + "\n"));
            // Waits for the repeat to be journaled before the log is read; without it, the count
            // of one READY below could be taken before the second 128 was handled.
            stepLines(pid, 2);
        }
        LogWatch log(logOf(pid));
        for (const std::string& line : c.lines) EXPECT_GE(log.find(line), 0) << c.what << ": " << line << log.text();
        if (c.code == RUNNING) {
            // The expected id as stepIdOf makes it. Apart from solo, whose step is 1, the cases
            // that run have step 0, so the ending can be fixed.
            std::string id = c.job.id == "solo" ? "solo.7.1" : "hostA." + std::to_string(c.job.number) + ".0";
            EXPECT_GE(log.find(id + " Received JOB STEP command."), 0) << c.what << log.text();
            EXPECT_EQ(1, log.count(READY)) << c.what << ": one manager";
            kill(pid);
        }
    }
}

// Follows one starter through its life with a job: the first 128, three more that must not replace
// the job, then signals. The signals come last because SIGHUP ends the starter.
TEST_F(StepIntakeTest, TheStepsStarterKeepsItsJobAndHandsItsSignalsToTheManager) {
    StarterJob job = jobOf("nodeA.cluster.12", 12, 0, 0);
    job.checkpoint = 2;  // CHECKPOINT_NO
    job.networks = 3;
    // Kept in a variable because the same file is sent again below: the repeat must be the same
    // job, not one with equal fields in a new file.
    std::string file = jobFile(job);
    ASSERT_TRUE(fakes.start(HOST, "starter run 0 job=" + file + " level=2\n"));
    pid_t pid = nthRun(1);
    ASSERT_GT(pid, 0) << shown();
    ASSERT_TRUE(LogWatch(logOf(pid)).waitForLine(READY)) << shown(pid);

    // The same job again: acknowledged, one manager. Another job: logged,
    // not answered, the first goes on. One cut short: logged, not answered.
    ASSERT_TRUE(fakes.rescript(HOST, "starter send128 0 job=" + file + "\n"
                                     "starter send128 100 job=" + jobFile(jobOf("other.cluster.5", 5, 0, 0)) + "\n"
                                     "starter send128 200 job=" + file + " short\n"));
    // The answers stand in the order of sending: 0 from the run line, 1 the repeat, 2 the other
    // job, 3 the one cut short.
    std::vector<std::string> answers = stepLines(pid, 4);
    ASSERT_EQ(4u, answers.size()) << shown(pid);
    EXPECT_NE(std::string::npos, answers[1].find(ACK)) << answers[1];
    // The other job did go out, and its reply is not the acknowledgement; checking both parts
    // tells a silent starter from a send that failed.
    EXPECT_NE(std::string::npos, answers[2].find("sent=1 reply=")) << answers[2];
    EXPECT_EQ(std::string::npos, answers[2].find(ACK)) << answers[2];
    EXPECT_EQ(std::string::npos, answers[3].find(ACK)) << answers[3];
    LogWatch log(logOf(pid));
    EXPECT_TRUE(log.waitForLine("nodeA.12.0 Could not receive job step from Startd.")) << log.text();
    EXPECT_GE(log.find("nodeA.12.0 Received job step other.cluster.5 from Startd while processing another job "
                       "step nodeA.cluster.12."),
              0)
        << log.text();
    // Counted after all four sends, so neither the repeat nor the other job has brought a second
    // step to READY.
    EXPECT_EQ(1, log.count(READY));
    EXPECT_GE(log.find("step->number_of_networks=3 assigned to Starter"), 0) << log.text();

    // Its signals are the manager's orders: suspend and resume leave it
    // running, SIGHUP rejects the step (no reread) and the starter ends.
    struct Signal {
        const char* name;
        const char* line;
    } signals[] = {
        {"USR1", "nodeA.12.0 Received suspend order."},
        {"CONT", "nodeA.12.0 Received resume order."},
        {"HUP", "Received reject order, step will be terminated. Starter::handleSighup: Job is assigned to starter."},
    };
    // One signal at a time, waiting for its log line before the next, so that each order is seen
    // while the starter is still there to log it.
    for (const Signal& s : signals) {
        ASSERT_TRUE(fakes.rescript(HOST, std::string("starter signal 0 ") + s.name + "\n"));
        EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine(s.line)) << s.name << LogWatch(logOf(pid)).text();
    }
    // A rejected step is a normal end for the starter: code 0, not one of the intake's error
    // codes.
    EXPECT_EQ(0, exitOf(pid)) << shown(pid);
    EXPECT_EQ(0, LogWatch(logOf(pid)).count("STARTER reconfig")) << "SIGHUP with a job rereads nothing";
}

// Covers the fetch with -s: the starter asks on 88 and the daemon acknowledges, refuses, hangs up,
// or sends a job with no step. Each case must leave its request in the journal, whatever the
// outcome.
TEST_F(StepIntakeTest, WithSItAsksForItsStep) {
    StarterJob job = jobOf("hostA.cluster.1", 1, 0, 0);
    job.checkpoint = 2;
    job.networks = 2;
    StarterJob stepless = job;
    // The expected end is code 7 with processJob's text; assignJob would have stopped a job with
    // no step earlier, with code 6.
    stepless.with_step = false;
    // Mode 4 with no MPICH flag: that the MPICH manager takes it shows that -r decides before the
    // mode is looked at.
    StarterJob mpich = jobOf("hostA.cluster.1", 1, 0, 4);
    ASSERT_TRUE(fakes.start(HOST));
    struct Case {
        const char* what;
        std::string script;  // before the run line
        StarterJob job;
        std::string extra;   // arguments after -s
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"acknowledged", "", job, "", RUNNING,
         {"<Uninitialized Job> Sending request for job step, hostA.1.0.", READY,
          "step->number_of_networks=2 assigned to Starter"}},
        {"refused", "starter reply 88 ack 0\n", job, "", 7,
         {"Request for job step from Startd failed.", "Cannot receive job data from Startd. Exiting"}},
        {"hung up", "starter reply 88 hangup\n", job, "", 7,
         {"Could not receive ack of step id from the Startd", "Cannot receive job data from Startd. Exiting"}},
        {"no step", "", stepless, "", 7, {"Incomplete job data received from Startd. Exiting"}},
        {"recovery: the step is ended", "", mpich, ",-r", 0,
         {"Launching MPICH job manager during recovery.", "hostA.1.0 Starter is running in recovery mode."}},
    };
    for (const Case& c : cases) {
        // The reply rule stands before the run line, so it is in force when the starter sends its
        // request. The commas split the arguments: -s,hostA.1.0,-r is three of them.
        ASSERT_TRUE(fakes.rescript(HOST, c.script + "starter run 0 args=-s,hostA.1.0" + c.extra +
                                             " job=" + jobFile(c.job) + " level=4\n"));
        pid_t pid = nthRun(++ran);
        ASSERT_GT(pid, 0) << c.what << shown();
        if (c.code != RUNNING) {
            EXPECT_EQ(c.code, exitOf(pid, 60000)) << c.what << shown(pid);
        } else {
            // Here lines[0] is the request's own log line, so READY is lines[1], unlike in the 128
            // test.
            ASSERT_TRUE(LogWatch(logOf(pid)).waitForLine(c.lines[1])) << c.what << shown(pid);
            EXPECT_TRUE(fakes.waitForLines(HOST, "starter code=88 final=1 pid=" + std::to_string(pid), 1));
        }
        LogWatch log(logOf(pid));
        for (const std::string& line : c.lines) EXPECT_GE(log.find(line), 0) << c.what << ": " << line << log.text();
        EXPECT_TRUE(fakes.waitForLines(HOST, "starter code=88 via=unix step=hostA.1.0 pid=" + std::to_string(pid), 1))
            << c.what;
        // The other cases have ended by themselves and exitOf has seen it; only a running one is
        // left to stop.
        if (c.code == RUNNING) kill(pid);
    }
}

// Puts each starter under a parent that the test can end. The one holding a step must live on
// without its parent, while two without a step must go; these two also serve as the clock for how
// long the first has been alone.
TEST_F(StepIntakeTest, OnceItHasItsStepItOutlivesItsParent) {
    ASSERT_TRUE(fakes.start(HOST));
    pid_t parent = runUnderParent({}, {"-p", "231"});
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter code=129", 1, 20000)) << shown();
    // runUnderParent returned the parent's pid, so the starter's own pid has to be read from its
    // offer.
    pid_t pid = waitForOffer(-1);
    ASSERT_GT(pid, 0);
    // Its step straight from the test, as the start daemon sends it.
    FakePeer peer(HOST, "127.0.0.1");
    Body body;
    // One int goes ahead of the job's words, and the receiver reads them in this order.
    body.i32(2);
    appendWords(body, readStarterJobWords(jobFile(jobOf("hostA.cluster.1", 1, 0, 0))));
    Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactStarter;
    ASSERT_TRUE(peer.connectUnix(socketOf(pid)) && peer.send(JobStepCmd, body, header));
    // The answer is read before the wait for READY, so a step that was not accepted fails here and
    // not after a timeout.
    EXPECT_EQ(1, peer.ack());
    ASSERT_TRUE(LogWatch(logOf(pid)).waitForLine(READY)) << shown(pid);
    // The parent goes only after READY, when the starter surely has its step; earlier, the test
    // would not show that the step is what saves it.
    ASSERT_TRUE(programs.signal(parent, SIGTERM));
    EXPECT_EQ(0, waitExit(parent));
    // Two stepless starters orphaned one after the other: the second ends
    // a whole orphan interval after the stepped one lost its parent.
    for (size_t i = 0; i < 2; i++) {
        pid_t other_parent = runUnderParent({}, {"-p", "231"});
        // With the first starter's offer already in the journal, this waits for 2 and then 3
        // offers. Otherwise waitForOffer(-1), which takes the last offer it sees, could give back
        // an earlier starter.
        ASSERT_TRUE(fakes.waitForLines(HOST, "starter code=129", 2 + i, 20000)) << shown();
        pid_t other = waitForOffer(-1);
        ASSERT_GT(other, 0);
        ASSERT_TRUE(programs.signal(other_parent, SIGTERM));
        EXPECT_EQ(0, waitExit(other_parent));
        // These starters are not the test's children and cannot be waited for, so the log file's
        // going away is taken as their end.
        EXPECT_TRUE(waitUntil([&] { return access(logOf(other).c_str(), F_OK) != 0; }, 20000)) << i;
    }
    // Signal 0 delivers nothing and only asks whether the process exists. The leading :: is needed
    // because the fixture has its own kill, with one argument.
    EXPECT_EQ(0, ::kill(pid, 0)) << "the step's starter is no orphan to end";
    EXPECT_EQ(0, LogWatch(logOf(pid)).count("is orphaned"));
    ::kill(pid, SIGKILL);
}

}  // namespace
