// The step's end with real epilog scripts: the user environment epilog as
// the owner ("nobody"), then the administrator's as the administrator
// ("daemon" here) in its home, each only when its phase is due; then the
// final status and the exit. The workload partition clean-up runs its
// tools (scripts here) from argument vectors.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "StarterInProcess.h"
#include "prolog/AdministratorScriptsTest.h"
#include "config/AdminIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "control/StartdRecorder.h"
#include "end/CleanHven.h"
#include "environment/Environment.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "status/StatusMgr.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"

namespace {
const char* const STEP_ID = "hostA.6.0";

// Each row gets a fresh step from makeStep. The chain then runs for real, except that the start
// daemon's side is the recorder and the starter's exit is a number the test reads.
class EndChainTest : public AdministratorScriptsTest {
public:
    EndChainTest() : AdministratorScriptsTest(STEP_ID, D_ALWAYS | D_JOB) {}
    void SetUp() override {
        AdministratorScriptsTest::SetUp();
        record = dir.root() + "/record";
    }
    void TearDown() override {
        delete mgr;
        mgr = nullptr;
        AdministratorScriptsTest::TearDown();
    }
    // Everything that a former row left is reset here, so it must be called after configure and
    // before a row sets its own flags or variables.
    void makeStep() {
        delete mgr;
        Job* job = oneMasterTaskJob(STEP_ID, "nobody", uid, gid, dir.root(), "/bin/true", -1);
        mgr = new JobMgr(job);
        // Nothing ran in this step, so the state is set by hand. It is what appears as "63
        // COMPLETED" at the end.
        mgr->status_mgr->statusRec()->state(Status::STATE_COMPLETED);
        // The value -1 means not yet exited. Without the reset runToExit would take the exit of
        // the row before for this one's.
        testStarter().exited = -1;
        enqueued::sent.clear();
        capture->clear();
        // Both epilogs append to it: the owner's and the administrator's.
        std::ofstream(record, std::ios::trunc).close();
        // The scripts run as two different users and both append to the file. The mode is set by
        // chmod because the umask would cut it down at creation.
        chmod(record.c_str(), 0666);
    }
    // Runs the end chain to the starter's exit.
    bool runToExit() {
        // With an epilog running this returns before the end, and the loop carries the chain on
        // from its exit. With none due or configured the starter has already exited when the loop
        // begins.
        mgr->cleanupJob();
        return LoopUntil([&] { return testStarter().exited != -1; }).run();
    }
    std::string shown() { return capture->all() + "record:\n" + ScratchDir::readText(record); }

    std::string record;
    JobMgr* mgr = nullptr;
};

TEST_F(EndChainTest, TheUserEpilogRunsAsTheOwnerThenTheAdministratorsAsTheAdministrator) {
    // Writes the script's path, uid, gid, directory and two variables on one line. The form
    // ${X-none} prints none only when the variable is not set at all.
    const std::string line = "echo \"$0 $(id -u) $(id -g) $(pwd) ${LD_PRELOAD-none} ${ASKED-none}\" >> " + record + "\n";
    std::string ue = script("ueepilog", line);
    std::string admin = script("epilog", line);
    const std::string uid_text = std::to_string(uid), gid_text = std::to_string(gid);
    const std::string admin_text = std::to_string(admin_uid);
    // The owner's epilog runs where the starter is (its execute directory).
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof(here)));
    struct Row {
        const char* what;
        std::string ue_path, admin_path;
        int ue_due, admin_due;
        // The child then leaves in initUeEpilog before the program is started, so the owner's line
        // is missing from the record while the administrator's epilog still runs.
        bool ue_identity_fails;  // the owner's identity cannot be taken
        std::string record;      // what the scripts wrote, in order
        // One line for each epilog that is due but has no program. A phase that is not due is left
        // before its path is looked at, which gives 0.
        int not_run_lines;
    } rows[] = {
        {"both run, the owner's first", ue, admin, 1, 1, false,
         ue + " " + uid_text + " " + gid_text + " " + here + " libqv_none.so yes\n" + admin + " " + admin_text +
             " " + std::to_string(getpwnam("daemon")->pw_gid) + " " + VarrowHome.c_str() + " none yes\n",
         0},
        {"a user epilog that cannot take the owner's identity", ue, admin, 1, 1, true,
         admin + " " + admin_text + " " + std::to_string(getpwnam("daemon")->pw_gid) + " " + VarrowHome.c_str() +
             " none yes\n",
         0},
        {"no program: two lines", "", "", 1, 1, false, "", 2},
        {"no phase due: nothing", ue, admin, 0, 0, false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        configure({{"JOB_USER_EPILOG", r.ue_path}, {"JOB_EPILOG", r.admin_path}});
        makeStep();
        // Set after makeStep, as the flags live in the status manager of the new JobMgr.
        mgr->status_mgr->run_ue_epilog = r.ue_due;
        mgr->status_mgr->run_epilog = r.admin_due;
        // The owner's loader variable reaches the owner's epilog only.
        mgr->environment->user_env.insert(string("LD_PRELOAD=libqv_none.so"));
        mgr->environment->user_env.insert(string("ASKED=yes"));
        // Names a directory other than the one the epilog runs in. The row expects `here`, so a
        // wrong PWD must not change what pwd prints.
        mgr->environment->user_env.insert(string("PWD=") + dir.root().c_str());
        if (r.ue_identity_fails) mgr->the_job->credential()->gid(-1);
        ASSERT_TRUE(runToExit()) << shown();
        EXPECT_EQ(0, testStarter().exited);
        EXPECT_EQ(r.record, ScratchDir::readText(record)) << shown();
        // The two texts differ in the case of their first letter, so no log line is counted twice.
        EXPECT_EQ(r.not_run_lines, capture->count("epilog not run, no program was specified.") +
                                       capture->count("Epilog not run, no program was specified."))
            << shown();
        // The same for all rows: the 117 comes first and the final status last, whether the
        // epilogs ran, failed or were not due.
        std::vector<std::string> end{"117", "63 COMPLETED"};
        EXPECT_EQ(end, enqueued::sent);
        EXPECT_EQ(0, mgr->process_list.size());
    }
}

// The tools are scripts that record their arguments, one a line; the
// listing prints the row's lines.
TEST_F(EndChainTest, TheWorkloadPartitionsOfTheStepAreEndedByTheirState) {
    std::string listing = dir.root() + "/listing";
    std::string calls = dir.root() + "/calls";
    // Writes every argument in brackets on a line of its own, so a name that had been split at a
    // blank would show as several lines.
    auto tool = [&](const char* name) {
        return script(name, std::string("{ echo \"") + name + " STSN_JOBID=$STSN_JOBID\"; for a; do echo \"[$a]\"; done; } >> " +
                                calls + "\n");
    };
    // The table is one static object for the whole program, so the paths are put back at the end
    // for whatever runs next.
    HvenTools saved = hvenTools();
    hvenTools() = {script("lshven", "{ echo \"lshven $*\"; } >> " + calls + "\ncat " + listing + "\n"), tool("stophven"),
                   tool("resumehven"), tool("killhven")};
    // In the second row 78-a is stopped for its state B alone, 78-b is left, and 770-c must not
    // pass for job 77. The last row expects not even the listing to be run.
    struct Row {
        const char* what;
        const char* setting;
        std::string lines;
        std::string calls;
    } rows[] = {
        {"the step's partitions by state", "zephrohven",
         "77-a:F:x\n77-b:P\n77-c:A:y\n77-d:B\n",
         "lshven -c\nresumehven STSN_JOBID=77\n[77-a]\nstophven STSN_JOBID=77\n[-F]\n[77-a]\n"
         "killhven STSN_JOBID=77\n[77-b]\nstophven STSN_JOBID=77\n[-F]\n[77-c]\nstophven STSN_JOBID=77\n[-F]\n[77-d]\n"},
        {"another job's: B is stopped, F left alone", "zephrohven-2", "78-a:B\n78-b:F\n770-c:A\n",
         "lshven -c\nstophven STSN_JOBID=77\n[-F]\n[78-a]\n"},
        {"a name with a semicolon and blanks is one argument", "zephrohven",
         "77-x; touch " + dir.root() + "/owned #:P\n",
         "lshven -c\nkillhven STSN_JOBID=77\n[77-x; touch " + dir.root() + "/owned #]\n"},
        {"another product runs no tool", "other", "77-a:F\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        configure({{"WORKLOAD_PARTITION", r.setting}});
        makeStep();
        // The job id that the names are matched against and that the tools see in STSN_JOBID.
        mgr->the_step->stasisnetJobId("77");
        std::ofstream(listing, std::ios::trunc) << r.lines;
        // Removed so that a row which runs no tool finds no file and reads an empty text, not the
        // calls of the row before.
        unlink(calls.c_str());
        mgr->cleanHven();
        EXPECT_EQ(r.calls, ScratchDir::readText(calls));
        // The third row's partition name would create this file if a shell ever read it as a
        // command.
        EXPECT_NE(0, access((dir.root() + "/owned").c_str(), F_OK)) << "nothing else ran";
    }
    hvenTools() = saved;
    // cleanHven sets this in the test's own process and leaves it there.
    unsetenv("STSN_JOBID");
}

}  // namespace
