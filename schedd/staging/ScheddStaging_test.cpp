// A job's cluster files through a running Quivr_schedd, its user proxy the
// real program (with the stand-in parser) run as the owner nobody: the
// input file copied at arrival, or the job refused with the proxy's text;
// the output file copied back at the job's end, and the copies removed
// with the job's spool files.
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "FakeSubmitter.h"
#include "ScheddMachinesTest.h"
#include "SendersByUser.h"
#include "WholeFile.h"
#include "WmJob.h"
#include "job/ClusterFile.h"

namespace qvharness {
namespace {

const char* EXECUTABLE = "#!/bin/sh\necho step 0\n";

// The folder of the stand-in proxy, as the installation's BIN.
std::string standInBin() {
    std::string path = QV_STANDIN_USERPROXY;
    return path.substr(0, path.rfind('/'));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The owner's folder and files, and the job's lists naming them.
class OwnerFiles {
public:
    bool make(TestTree& tree) {
        struct passwd* account = getpwnam(ORDINARY_NAME);
        if (account == nullptr) return false;
        uid = (int)account->pw_uid;
        gid = (int)account->pw_gid;
        chmod(tree.root().c_str(), 0755);
        dir = tree.path("owner");
        return mkdir(dir.c_str(), 0755) == 0 && chown(dir.c_str(), (uid_t)uid, (gid_t)gid) == 0;
    }
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        EXPECT_EQ(0, chown(path.c_str(), (uid_t)uid, (gid_t)gid));
        return path;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    static void addInput(Job& job, const std::string& local, const std::string& remote) {
        job.addClusterInputFile(new ClusterFile(string(local.c_str()), string(remote.c_str())));
    }
    static void addOutput(Job& job, const std::string& local, const std::string& remote) {
        job.addClusterOutputFile(new ClusterFile(string(local.c_str()), string(remote.c_str())));
    }

    int uid = -1;
    int gid = -1;
    std::string dir;
};

class ScheddStagingArrivalTest : public ScheddDaemonTest {
protected:
    ScheddStagingArrivalTest() : submitter(block, "hostB") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_MULTICLUSTER");
        config.set("BIN", standInBin());
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the proxy takes an owner's identity only when started as root";
        ASSERT_TRUE(owner.make(tree));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // A job of nobody's with one input and one output file, submitted as
    // nobody: what came back.
    FakeSubmitter::Outcome submit(const std::string& input, const std::string& copy, int& number) {
        FakeSubmitter::Outcome got;
        runAs(ORDINARY_USER, [&] {
            number = submitter.jobNumber(address(), SCHEDD_PORT).second;
            ASSERT_GT(number, 0);
            Job* job = newSubmittedJob("hostA", number, ORDINARY_NAME, owner.uid, 1);
            job->credential()->gid(owner.gid);
            OwnerFiles::addInput(*job, input, copy);
            OwnerFiles::addOutput(*job, owner.path("result-home"), owner.path("result"));
            FakeSubmitter::Submission what;
            what.executables = {EXECUTABLE};
            got = submitter.submit(address(), SCHEDD_PORT, *job, what);
            job->rel_ref("newSubmittedJob");
        });
        return got;
    }

    bool spoolHolds(int number) {
        char name[64];
        snprintf(name, sizeof(name), "/job%06d", number);
        std::string base = tree.spool() + name;
        return exists(base + ".jcf") || exists(base + ".ickpt.0");
    }

    OwnerFiles owner;
    FakeSubmitter submitter;
};

TEST_F(ScheddStagingArrivalTest, TheInputFileIsCopiedAsTheOwnerOrTheJobIsRefusedWithTheProxysText) {
    std::string input = owner.file("input", "the input");
    int number = 0;
    FakeSubmitter::Outcome got = submit(input, owner.path("input-here"), number);
    EXPECT_EQ(1, got.first);
    EXPECT_EQ(1, got.second) << got.error << log.text();
    EXPECT_EQ("the input", readWhole(owner.path("input-here")));
    struct stat st;
    ASSERT_EQ(0, stat(owner.path("input-here").c_str(), &st));
    EXPECT_EQ((uid_t)owner.uid, st.st_uid);

    // A source the owner does not have: refused with the proxy's text, and
    // nothing of the job stays in the spool.
    int second = 0;
    got = submit(owner.path("no-such-input"), owner.path("never-here"), second);
    EXPECT_EQ(1, got.first);
    EXPECT_EQ(2, got.second);
    EXPECT_NE(std::string::npos, got.error.find("2539-890")) << got.error;
    EXPECT_NE(std::string::npos, got.error.find("no-such-input")) << got.error;
    EXPECT_TRUE(waitUntil([&] { return !spoolHolds(second); }, 10000));
    EXPECT_FALSE(exists(owner.path("never-here")));
}

class ScheddStagingJobEndTest : public ScheddMachinesTest {
protected:
    ScheddStagingJobEndTest() {
        config.set("BIN", standInBin());
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_MULTICLUSTER");
        negotiator.answer(JobCompletedCmd, FakePeer::Reply::ack(1));
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the proxy takes an owner's identity only when started as root";
        ASSERT_TRUE(owner.make(tree));
    }
    OwnerFiles owner;
};

// The job's input was copied when it arrived (bit 0x2 stored with it); its
// step produced "result", which goes back to "result-home" at the end.
TEST_F(ScheddStagingJobEndTest, TheOutputIsCopiedBackAndTheCopiesGoWithTheSpool) {
    std::string input = owner.file("input", "the input");
    std::string copied_input = owner.file("input-here", "the input");
    std::string result = owner.file("result", "the result");
    make_job = [] { return static_cast<Job*>(WmJob::createWmJob()); };
    job_shape = [&](Job& job) {
        Credential* credential = Credential::allocate();
        credential->userName(string(ORDINARY_NAME));
        credential->uid(owner.uid);
        credential->gid(owner.gid);
        job.credential(*credential);
        OwnerFiles::addInput(job, input, copied_input);
        OwnerFiles::addOutput(job, owner.path("result-home"), result);
        job.resolveRemoteClusterFiles(string(owner.dir.c_str()));
        dynamic_cast<WmJob&>(job).scheddFlags(WmJob::SCHEDD_INPUT_FILE_COPIES);
    };
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC"};
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_TRUE(fakes.rescript("hostC", "report 0 63 step=hostA.7.0 state=11\n"));
    ASSERT_TRUE(log.waitForLine("All output files specified in the cluster_output_file statements have been copied.",
                                20000))
        << log.text();
    ASSERT_TRUE(log.waitForLine("TERMINATE_JOB: Job hostA.7 is terminating.", 20000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return !exists(copied_input) && !exists(result); }, 20000)) << log.text();
    EXPECT_EQ("the result", readWhole(owner.path("result-home")));
    EXPECT_TRUE(exists(input)) << "the owner's own file stays";
}

}  // namespace
}  // namespace qvharness
