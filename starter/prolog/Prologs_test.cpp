// The two prologs run as real scripts: the administrator's as the
// administrator ("daemon" here) in its home with /dev/null on 0-2, the user
// environment prolog as the owner ("nobody") with its output read back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "StarterInProcess.h"
#include "prolog/AdministratorScriptsTest.h"
#include "control/StartdRecorder.h"
#include "config/AdminIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "environment/Environment.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "prolog/PrologProcess.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"

namespace {
const char* const STEP_ID = "hostA.5.0";

// The manager with the probe left out: the tests see only whether the
// prologs let the set-up go on.
class PrologMgr : public JobMgr {
public:
    explicit PrologMgr(Job* job) : JobMgr(job) {}
    int prologsComplete() override {
        completed++;
        return 0;
    }
    int completed = 0;
};

class PrologsTest : public AdministratorScriptsTest {
public:
    PrologsTest() : AdministratorScriptsTest(STEP_ID, D_ALWAYS | D_JOB | D_FULLDEBUG) {}
    void TearDown() override {
        delete mgr;
        mgr = nullptr;
        AdministratorScriptsTest::TearDown();
    }
    // A cluster whose prologs are the given scripts ("" none).
    void configure(const std::string& prolog, const std::string& user_prolog) {
        AdministratorScriptsTest::configure(
            {{"JOB_PROLOG", script("prolog", prolog)}, {"JOB_USER_PROLOG", script("ueprolog", user_prolog)}});
    }
    void makeStep(int step_flags) {
        Job* job = oneMasterTaskJob(STEP_ID, "nobody", uid, gid, dir.root(), "/bin/true", -1);
        job->steps()->first()->flags(step_flags);
        mgr = new PrologMgr(job);
    }
    bool has(const std::string& entry) {
        for (int i = 0; i < mgr->environment->user_env.size(); i++)
            if (entry == mgr->environment->user_env[i].c_str()) return true;
        return false;
    }
    std::string shown() { return capture->all(); }

    PrologMgr* mgr = nullptr;
};
}  // namespace

TEST_F(PrologsTest, TheAdministratorsPrologRunsAsTheAdministratorAndItsExitDecides) {
    struct Row {
        int exit;
        const char* next;  // the link the exit leads to
    } rows[] = {{0, "Cannot chdir to execute directory"}, {1, "Epilog not run, no program was specified."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exit);
        capture->clear();
        std::string record = dir.root() + "/record" + std::to_string(row.exit);
        configure("fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n{ id -u; pwd; echo \"$fds\"; } > " + record +
                      "\nexit " +
                      std::to_string(row.exit) + "\n",
                  "");
        makeStep(0);
        ASSERT_EQ(0, mgr->runProlog()) << shown();
        ASSERT_EQ(1, mgr->process_list.size());
        EXPECT_TRUE(LoopUntil([&] { return mgr->process_list.size() == 0; }).run()) << shown();
        EXPECT_EQ(ScratchDir::readText(record), std::to_string(admin_uid) + "\n" + VarrowHome.c_str() +
                                                    "\n/dev/null\n/dev/null\n/dev/null\n");
        EXPECT_EQ(1, capture->count(row.next)) << shown();
        EXPECT_EQ(0, mgr->completed);
        delete mgr;
        mgr = nullptr;
    }
}

TEST_F(PrologsTest, WithoutAPrologTheSetUpGoesOnAtOnce) {
    configure("", "exit 0\n");
    makeStep(0);
    EXPECT_EQ(1, mgr->runProlog()) << "continueSetup's answer";
    EXPECT_EQ(1, capture->count("Prolog not run, no program was specified.")) << shown();
    // A step the job-queue daemon did not allow user exits runs none.
    EXPECT_EQ(0, mgr->runUeProlog()) << shown();
    EXPECT_EQ(1, mgr->completed);
    EXPECT_EQ(0, mgr->process_list.size());
    EXPECT_EQ(nullptr, mgr->ue_prolog);
    EXPECT_EQ(1, capture->count("User environment prolog not run as not configured on schedd")) << shown();
}

// The prolog leaves a child holding the pipe: its exit is handled only once
// that child has written its line and closed the pipe.
TEST_F(PrologsTest, TheUserPrologsLinesReachTheTasksAndItsExitWaitsForThePipe) {
    std::string fifo = dir.root() + "/go";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    ASSERT_EQ(0, chmod(fifo.c_str(), 0666));
    configure("", "echo \"env WHO=$(id -u)\"\necho 'env\tHOME2=/tmp/x'\n(read line < " + fifo +
                      "; echo \"env LATE=$line\") &\nexit 0\n");
    makeStep(Step::FLAG_JOB_USER_EXITS_OK);
    uid_t before = geteuid();
    ASSERT_EQ(0, mgr->runUeProlog()) << shown();
    EXPECT_EQ(before, geteuid()) << "the starter is itself again after the credential checks";
    ASSERT_NE(nullptr, mgr->ue_prolog);
    PrologProcess* prolog = mgr->ue_prolog;
    EXPECT_TRUE(LoopUntil([&] { return prolog->processTerminated; }).run()) << shown();
    EXPECT_FALSE(prolog->pipeEof);
    EXPECT_EQ(0, mgr->completed);
    EXPECT_EQ(1, mgr->process_list.size());
    {
        std::ofstream go(fifo);
        go << "7\n";
    }
    EXPECT_TRUE(LoopUntil([&] { return mgr->completed == 1; }).run()) << shown();
    EXPECT_EQ(0, mgr->process_list.size());
    EXPECT_EQ(mgr->ue_prolog, prolog) << "kept after its end";
    EXPECT_TRUE(has("WHO=" + std::to_string(uid))) << shown();
    EXPECT_TRUE(has("HOME2=/tmp/x")) << shown();
    EXPECT_TRUE(has("LATE=7")) << shown();
}

TEST_F(PrologsTest, AFailedUserPrologCleansTheStepUp) {
    configure("", "echo 'env A=1'\nexit 3\n");
    makeStep(Step::FLAG_JOB_USER_EXITS_OK);
    ASSERT_EQ(0, mgr->runUeProlog()) << shown();
    EXPECT_TRUE(LoopUntil([&] { return mgr->process_list.size() == 0; }).run()) << shown();
    EXPECT_EQ(0, mgr->completed);
    // The step's end: the start daemon told, the final status, the exit.
    std::vector<std::string> end{"117", "63 REMOVED"};
    EXPECT_EQ(end, enqueued::sent) << shown();
    EXPECT_EQ(0, testStarter().exited);
}
