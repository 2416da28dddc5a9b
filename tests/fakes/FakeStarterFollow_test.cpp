// The fake start daemon's followed steps with the real starter: a start
// order of a step the script follows runs a starter of its own as root,
// which gets the order's job on 128, runs the step's program as nobody and
// reports its states; the fake passes each report on to the job-queue
// daemon's status port (played by the test on hostA), the last with its
// roll-ups, while its machine reports go to the resource manager as
// scripted. An offer from a process the fake did not start gets nothing, and
// a vacate order ends a followed step's starter with the step VACATED.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

TEST_F(FakeStarterFollowTest, AFollowedStepRunsThroughARealStarterWhoseReportsArePassedOn) {
    ASSERT_TRUE(fakes.start(HOST, "starter follow start hostA.*\n"
                                  "follow start * 0 20 state=Busy running=1\n"
                                  "follow start * 0 63 state=4\n"
                                  "follow start * 100 20 state=Idle\n"));
    // An offer from a process the fake did not start: journaled, no job.
    FakePeer stranger(block, HOST);
    Header offer;
    offer.origin = QV_XactStarter;
    offer.destination = QV_XactStartd;
    // The fake opens its Unix listener once its stream port serves.
    ASSERT_TRUE(waitUntil([&] { return stranger.connectUnix(comm + "/Quivr_startd_stream"); }, 20000));
    ASSERT_TRUE(stranger.send(AvailableStarterCmd, Body().i32((int)getpid()), offer));
    stranger.disconnect();
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter code=129 via=unix pid=" + std::to_string(getpid()), 1));

    ASSERT_TRUE(startOrder(1, "/usr/bin/id", "-un"));
    const std::string step = followed::stepOf(1);
    pid_t pid = starterOf(step);
    ASSERT_GT(pid, 0) << shown();
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter step=" + step + " exit=", 1, 60000)) << shown(pid);
    ASSERT_TRUE(fakes.waitForLines(HOST, "report code=63 version=230 step=" + step + " ack=1", 3)) << shown(pid);
    EXPECT_EQ(completedLines(step, pid), starterLines(step, pid)) << shown(pid);
    int offered = 0;
    for (const std::string& line : fakes.journal(HOST))
        if (line.compare(0, 16, "starter code=128") == 0) offered++;
    EXPECT_EQ(1, offered) << "only the fake's own starter gets a job";

    // The program ran as nobody in the step's folder.
    std::string output = iwd + "/" + step + ".out";
    EXPECT_EQ("nobody\n", readWhole(output));
    struct stat st;
    ASSERT_EQ(0, stat(output.c_str(), &st));
    EXPECT_EQ(nobody->pw_uid, st.st_uid);

    // The starter's reports, as the fake's own: the step's dispatch time,
    // the roll-ups after the last; the scripted 63 was not sent.
    std::vector<PassedReport> passed = passedReports();
    ASSERT_EQ(3u, passed.size());
    const int states[] = {Status::STATE_READY, Status::STATE_RUNNING, Status::STATE_COMPLETED};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(step, passed[i].step);
        EXPECT_EQ((int)DISPATCH, passed[i].dispatch);
        EXPECT_EQ(states[i], passed[i].state);
        EXPECT_EQ(i == 2, passed[i].rollups);
    }
    EXPECT_TRUE(passed[2].whole);
    for (const Received& r : status_port.journal()) EXPECT_EQ("hostB", r.from);

    // The machine's reports went on as scripted.
    ASSERT_TRUE(fakes.waitForLines(HOST, "report code=20 state=Idle sent=1", 1)) << shown(pid);
    std::vector<std::string> machine;
    for (const std::string& line : fakes.journal(HOST))
        if (line.compare(0, 14, "report code=20") == 0) machine.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"report code=20 state=Busy sent=1", "report code=20 state=Idle sent=1"}),
              machine);
    size_t reports = 0;
    for (const Received& r : resource_manager.journal())
        if (r.code == 20) reports++;
    EXPECT_EQ(2u, reports);
}

// A vacate order, direct or down the hierarchy, ends the step's starter: the
// step ends VACATED, its program is gone and the starter exits 0.
TEST_F(FakeStarterFollowTest, AVacateOrderEndsTheFollowedStepVacated) {
    ASSERT_TRUE(fakes.start(HOST, "starter follow start *\n"));
    ASSERT_TRUE(startOrder(2, "/bin/sleep", "600"));
    const std::string step = followed::stepOf(2);
    pid_t pid = starterOf(step);
    ASSERT_GT(pid, 0) << shown();
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter code=63 via=unix step=" + step + " state=4", 1, 60000))
        << shown(pid);
    // Once the program runs: the vacate is for the program, not for the
    // starter's child on its way there.
    pid_t task = taskOf(pid);
    ASSERT_GT(task, 0) << shown(pid);
    ASSERT_TRUE(waitUntil([&] { return programOf(task) == "sleep"; }, 20000)) << shown(pid);
    FakePeer schedd(block, "hostA");
    Header header;
    header.destination = QV_XactStartd;
    ASSERT_TRUE(schedd.connect(block.addressOf(HOST), FakeStartds::PORT));
    ASSERT_TRUE(schedd.send(VacateJobCmd, Body().str(step), header));
    EXPECT_EQ(1, schedd.ack());
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter step=" + step + " exit=", 1, 60000)) << shown(pid);
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter signal=15 pid=" + std::to_string(pid), 1));
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter code=63 via=unix step=" + step + " state=15", 1)) << shown(pid);
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter step=" + step + " exit=0", 1)) << shown(pid);
    ASSERT_TRUE(fakes.waitForLines(HOST, "report code=63 version=230 step=" + step + " ack=1", 3)) << shown(pid);
    std::vector<PassedReport> passed = passedReports();
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(Status::STATE_VACATED, passed.back().state);
    EXPECT_TRUE(passed.back().rollups);
    // The program's process went with its step.
    EXPECT_TRUE(waitUntil([&] { return kill(task, 0) != 0 && errno == ESRCH; }, 20000)) << task;
}

}  // namespace

// A batch step that is not checkpointable, its credential fetched: the
// starter asks the job-queue daemon's host for the credential (81) and the
// executable (59), stages it in its run folder of the shared execute
// folder under its own name (which holds a blank), goes back to root and
// runs it there as nobody in the step's initial folder, the task's
// checkpoint state "no"; the step ends COMPLETED and the starter exits 0.
TEST_F(FakeStarterFollowTest, AStagedProgramRunsAsItsOwnerFromOfferToExit) {
    ASSERT_EQ(0, chmod(iwd.c_str(), 01777));
    FakePeer schedd(block, "hostA");
    // It waits (60 s at most) for the test to have seen the starter's ids,
    // then shows the file it runs from.
    const std::string release = iwd + "/release";
    const std::string script = "#!/bin/sh\nid -u\npwd\nenv\necho staged\ni=0\n"
                               "while [ ! -e " + release + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                               "echo \"$0\"\ncat \"$0\"\n";
    const std::string source = tree.root() + "/spooled executable";
    {
        std::ofstream out(source);
        out << script;
    }
    schedd.answer(SendCredentialsCmd, credentialReply(nobody->pw_name, (int)nobody->pw_uid, (int)nobody->pw_gid, ""));
    schedd.answer(SendExecutableCmd, fileReply(source));
    ASSERT_TRUE(schedd.listen(9605));
    ASSERT_TRUE(fakes.start(HOST, "starter follow start hostA.*\n"));

    Job* job = followed::stepJob(2, *nobody, iwd, "/submit dir/my job", "", DISPATCH);
    job->credential()->flags(0x1);
    Step* step_of_job = job->steps()->first();
    step_of_job->stepVars()->checkpoint(StepVars::CHECKPOINT_NO);
    step_of_job->masterTask()->taskVars()->executableIndex(0);
    bool taken = followed::sendStartOrder(block, HOST, *job);
    job->rel_ref("followed");
    ASSERT_TRUE(taken);
    const std::string step = followed::stepOf(2);
    pid_t pid = starterOf(step);
    ASSERT_GT(pid, 0) << shown();
    const std::string output_path = iwd + "/" + step + ".out";
    bool running = waitUntil([&] { return readWhole(output_path).find("\nstaged\n") != std::string::npos; }, 60000);
    std::string ids = readWhole("/proc/" + std::to_string(pid) + "/status");
    {
        std::ofstream mark(release);
    }
    ASSERT_TRUE(running) << shown(pid);
    EXPECT_NE(std::string::npos, ids.find("\nUid:\t0\t0\t0\t0\n")) << ids;
    EXPECT_NE(std::string::npos, ids.find("\nGid:\t0\t0\t0\t0\n")) << ids;
    ASSERT_TRUE(fakes.waitForLines(HOST, "starter step=" + step + " exit=", 1, 60000)) << shown(pid);
    EXPECT_EQ(completedLines(step, pid), starterLines(step, pid)) << shown(pid);
    int credentials = 0, executables = 0;
    for (const Received& r : schedd.journal()) {
        credentials += r.code == SendCredentialsCmd;
        executables += r.code == SendExecutableCmd;
    }
    EXPECT_EQ(1, credentials);
    EXPECT_EQ(1, executables);
    std::vector<PassedReport> passed = passedReports();
    ASSERT_EQ(3u, passed.size());
    EXPECT_EQ(Status::STATE_COMPLETED, passed[2].state);

    // The staged copy, byte for byte, ran as nobody in the initial folder.
    std::string output = readWhole(output_path);
    EXPECT_EQ(0u, output.find(std::to_string(nobody->pw_uid) + "\n" + iwd + "\n")) << output;
    EXPECT_NE(std::string::npos, output.find("\nMP_CHECKPOINT=no\n")) << output;
    const std::string staged = iwd + "/" + step + "/my job";
    const std::string tail = staged + "\n" + script;
    ASSERT_GE(output.size(), tail.size()) << output;
    EXPECT_EQ(tail, output.substr(output.size() - tail.size())) << output;
    // The run folder stays after the step: the fixture removes only files.
    unlink(staged.c_str());
    rmdir((iwd + "/" + step).c_str());
}
