// qv_submit_jobs against the real job-queue daemon: a job of another owner
// whose steps run a program (the tool's daemon credential acts for the
// owner) is stored with each step's master task, variables and spooled
// executable; without --owner and --program the job is the running user's
// and its steps run the small script, as before.
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScheddDaemonTest.h"
#include "job/Credential.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

using namespace qvharness;

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SubmitJobsTest : public ScheddDaemonTest {
public:
    // Runs the tool for one job of one step with `options`; its exit status.
    int submit(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {QV_SUBMIT_JOBS, "--address", address(), "--host", "hostA"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("1");
        std::vector<std::string> env = {segments.environment("hostA")};
        pid_t pid = programs.start(argv, ProgramOptions{output(), output() + ".err", env});
        return pid > 0 ? programs.wait(pid, 60000) : -1;
    }
    std::string output() { return tree.root() + "/submit.out"; }
    std::string spooled(int number) {
        char name[64];
        snprintf(name, sizeof(name), "/job%06d.ickpt.0", number);
        return fileBytes(tree.spool() + name);
    }
};

TEST_F(SubmitJobsTest, AnOwnersProgramStepIsStoredWithItsTaskVariablesAndExecutable) {
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    struct passwd* me = getpwuid(getuid());
    ASSERT_NE(nullptr, me);
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    ASSERT_EQ(0, submit({"--owner", "nobody", "--program", "/bin/hostname", "--arg", "-s", "--arg", "-f", "--dir",
                         "/tmp"}))
        << fileBytes(output() + ".err");
    EXPECT_EQ("Submitted hostA.1: 1 step\n", fileBytes(output()));
    ASSERT_EQ(0, submit({})) << fileBytes(output() + ".err");
    EXPECT_EQ("Submitted hostA.2: 1 step\n", fileBytes(output()));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());

    Job* program_job = nullptr;
    Job* plain_job = nullptr;
    for (Job* job : readStore()) {
        if (job->number() == 1) program_job = job;
        if (job->number() == 2) plain_job = job;
    }
    ASSERT_NE(nullptr, program_job);
    ASSERT_NE(nullptr, plain_job);

    ASSERT_NE(nullptr, program_job->credential());
    EXPECT_EQ("nobody", std::string(program_job->credential()->userName().c_str()));
    EXPECT_EQ((int)nobody->pw_uid, program_job->credential()->uid());
    EXPECT_EQ((int)nobody->pw_gid, program_job->credential()->gid());
    Step* step = program_job->steps()->first();
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(Step::SERIAL, step->parallelMode());
    StepVars& vars = *step->stepVars();
    EXPECT_EQ("/tmp", std::string(vars.initialDir().c_str()));
    EXPECT_EQ("/dev/null", std::string(vars.input().c_str()));
    EXPECT_EQ("hostA.1.0.out", std::string(vars.output().c_str()));
    EXPECT_EQ("hostA.1.0.err", std::string(vars.error().c_str()));
    EXPECT_EQ(StepVars::CHECKPOINT_NO, vars.checkpoint());
    EXPECT_EQ(StepVars::NOTIFY_NEVER, vars.notification());
    EXPECT_EQ(1, step->nodes().size());
    Task* master = step->masterTask();
    ASSERT_NE(nullptr, master);
    ASSERT_NE(nullptr, master->taskVars());
    EXPECT_EQ("/bin/hostname", std::string(master->taskVars()->executable().c_str()));
    EXPECT_EQ("-s -f", std::string(master->taskVars()->execArgs().c_str()));
    EXPECT_EQ(0, master->taskVars()->executableIndex());
    EXPECT_EQ(1, master->instances().size());
    EXPECT_EQ(fileBytes("/bin/hostname"), spooled(1)) << "the program's bytes are the step's executable";

    // As before: the running user's job, whose step runs the script.
    ASSERT_NE(nullptr, plain_job->credential());
    EXPECT_EQ(std::string(me->pw_name), std::string(plain_job->credential()->userName().c_str()));
    EXPECT_EQ((int)getuid(), plain_job->credential()->uid());
    ASSERT_NE(nullptr, plain_job->steps()->first());
    EXPECT_EQ(nullptr, plain_job->steps()->first()->masterTask());
    EXPECT_EQ("#!/bin/sh\nexit 0\n", spooled(2));
}

// A bad command line is refused with status 2, an unknown owner with 1,
// before anything is sent.
TEST_F(SubmitJobsTest, ProgramAndDirectoryGoTogether) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--program", "/bin/hostname"}, {"--dir", "/tmp"}, {"--arg", "-s"}}) {
        std::string shown;
        for (const std::string& o : options) shown += o + " ";
        EXPECT_EQ(2, submit(options)) << shown;
    }
    EXPECT_EQ(1, submit({"--owner", "no-such-user-here"})) << "an owner unknown here";
}

}  // namespace
