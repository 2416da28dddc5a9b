// A checkpointable parallel step's checkpoint directory and job-id file,
// made and read as the job's owner ("nobody"), on the in-process daemon.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ScheddInProcessDaemon.h"
#include "ScheddTestJobs.h"
#include "WmJob.h"
#include "job/Credential.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"

namespace {

const char* const OWNER = "nobody";
const uid_t OWNER_UID = 65534;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CkptFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acts as the job's owner";
        // The owner may enter the folder and write in it.
        chmod(dir.path("").c_str(), 0777);
    }
    ~CkptFilesTest() override {
        if (ss != nullptr) {
            ss->rel_stepRef("test");
            unfileJob(wm(), job);
        }
        if (job != nullptr) job->rel_ref("test");
    }

    // A filed parallel step "ck.<number>.0" of `owner` on machine "ckhost",
    // job key 4711, checkpoint directory `ckpt` under the scratch folder.
    void file(int number, const std::string& ckpt, int flags = StepVars::STEPVARS_FLAG_STASISNET_JOB,
              Job::step_type_t type = Job::BATCH) {
        wm();
        // Pending: an Idle step would lose its machines as it is filed.
        job = makeJob("ck", number, 1, Step::STATE_PENDING, {"ckhost"}, Status::STATE_PENDING);
        job->step_type = type;
        job->submitHost("cksubmit");
        Credential* credential = Credential::allocate();
        credential->userName(OWNER);
        job->credential(*credential);
        step = static_cast<WmStep*>(job->steps()->first());
        step->parallel_mode = Step::PARALLEL;
        step->jobKey(4711);
        step->stepVars()->flags(flags);
        step->stepVars()->initialDir(dir.path("run").c_str());
        step->stepVars()->ckptDir(ckpt.c_str());
        ASSERT_EQ(0, wm().insertJob(job, 0));
        ss = wm().findStep(step->id(), "test");
        ASSERT_NE(nullptr, ss);
        ss->createMachineList();
    }

    int prepare() {
        ss->Lock("test");
        int rc = wm().prepareStasisnetStep(ss, step);
        ss->UnLock("test");
        return rc;
    }

    std::string messages() {
        string text;
        step->getMessages(text);
        return text.c_str();
    }

    ScratchDir dir;
    WmJob* job = nullptr;
    WmStep* step = nullptr;
    ScheddStep* ss = nullptr;
};

TEST_F(CkptFilesTest, ARelativeDirectoryIsUnderTheInitialDirectory) {
    ASSERT_NO_FATAL_FAILURE(file(1, "ckpt"));
    EXPECT_EQ(dir.path("run/ckpt"), std::string(step->ckptSubdir().c_str()));
    step->stepVars()->ckptDir("/var/ckpt/u");
    EXPECT_STREQ("/var/ckpt/u", step->ckptSubdir().c_str());
}

// The first start: the directory with its missing parents and the file in
// it, both the owner's; a second start finds the directory there.
TEST_F(CkptFilesTest, TheFirstStartMakesTheDirectoryAndFileAsTheOwner) {
    CapturedDefault captured(D_ALWAYS | D_CKPT);
    ASSERT_NO_FATAL_FAILURE(file(2, "deep/ckpt"));
    for (int start = 0; start < 2; start++) {
        ASSERT_EQ(0, prepare()) << start << "\n" << captured.log().all();
        struct stat st;
        ASSERT_EQ(0, stat(dir.path("run/deep/ckpt").c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(OWNER_UID, st.st_uid);
        std::string id_file = dir.path("run/deep/ckpt/.stasisnet_job_id.dat");
        ASSERT_EQ(0, stat(id_file.c_str(), &st));
        EXPECT_EQ(OWNER_UID, st.st_uid);
        EXPECT_EQ(std::string("4711\0", 5), fileBytes(id_file));
    }
    EXPECT_STREQ("4711", step->stasisnetJobId().c_str());
    EXPECT_STREQ("ckhost", step->zorHostname().c_str());
    // The staging copies are gone.
    EXPECT_EQ(0, captured.log().count("Unable to copy"));
}

TEST_F(CkptFilesTest, AnInteractiveJobsCheckpointHostIsItsSubmittingHost) {
    ASSERT_NO_FATAL_FAILURE(file(3, "ckpt", StepVars::STEPVARS_FLAG_STASISNET_JOB, Job::INTERACTIVE));
    ASSERT_EQ(0, prepare());
    EXPECT_STREQ("cksubmit", step->zorHostname().c_str());
}

// A directory the owner may not make rejects the start, with the reason.
TEST_F(CkptFilesTest, ADirectoryTheOwnerCannotMakeRejectsTheStep) {
    CapturedDefault captured(D_ALWAYS);
    mkdir(dir.path("closed").c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(file(4, dir.path("closed/ckpt")));
    EXPECT_EQ(-1, prepare());
    std::string text = messages();
    EXPECT_NE(std::string::npos, text.find("CKPT: Unable to create ckpt_subdir")) << text;
    EXPECT_NE(std::string::npos, text.find("Errors encountered while saving Stasisnet Job Id")) << text;
    EXPECT_NE(std::string::npos, text.find("will be rejected by schedd")) << text;
}

// The staging file is a new one of the daemon's each time: a name planted
// in the temporary directory is never written through.
TEST_F(CkptFilesTest, TheStagingFileIsNeverAPlantedOne) {
    ASSERT_NO_FATAL_FAILURE(file(5, "ckpt"));
    step->stasisnetJobId("99");
    std::string target = dir.write("target", "untouched");
    std::string planted = "/tmp/.stasisnet_job_id.dat" + std::string(step->id().c_str());
    unlink(planted.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), planted.c_str()));
    string staging, error;
    ASSERT_EQ(0, step->createStasisnetJobIdFile(staging, error)) << error.c_str();
    EXPECT_NE(planted, std::string(staging.c_str()));
    struct stat st;
    ASSERT_EQ(0, lstat(staging.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(std::string("99\0", 3), fileBytes(staging.c_str()));
    EXPECT_EQ("untouched", fileBytes(target));
    unlink(staging.c_str());
    unlink(planted.c_str());
    // A step id of the submitting side's making stays within the folder.
    step->id("ck.5.0/../../ckpt-escape");
    ASSERT_EQ(0, step->createStasisnetJobIdFile(staging, error)) << error.c_str();
    EXPECT_EQ(0, std::string(staging.c_str()).rfind("/tmp/.stasisnet_job_id.datck.5.0_.._.._ckpt-escape.", 0))
        << staging.c_str();
    unlink(staging.c_str());
    step->id("ck.5.0");
}

// At a restart the id comes back from the owner's file; anything but a
// regular file the owner may read rejects the step, at once.
TEST_F(CkptFilesTest, ARestartReadsTheIdBackAsTheOwner) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& file, const std::string& secret);
        int rc;
    } cases[] = {
        {"a file of the owner's",
         [](const std::string& file, const std::string&) {
             std::ofstream(file) << std::string("8123\0junk", 9);
         },
         0},
        {"missing", [](const std::string&, const std::string&) {}, -1},
        {"a link to a file the owner may not read",
         [](const std::string& file, const std::string& secret) { EXPECT_EQ(0, symlink(secret.c_str(), file.c_str())); },
         -1},
        {"a FIFO", [](const std::string& file, const std::string&) { EXPECT_EQ(0, mkfifo(file.c_str(), 0666)); }, -1},
    };
    std::string secret = dir.write("secret", "root only");
    chmod(secret.c_str(), 0600);
    int number = 20;
    for (const Case& c : cases) {
        std::string ckpt = "restart" + std::to_string(number);
        ASSERT_NO_FATAL_FAILURE(file(number++, ckpt,
                                     StepVars::STEPVARS_FLAG_STASISNET_JOB | StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT));
        std::string folder = dir.path("run/" + ckpt);
        ASSERT_EQ(0, mkdir(dir.path("run").c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
        c.plant(folder + "/.stasisnet_job_id.dat", secret);
        EXPECT_EQ(c.rc, prepare()) << c.name;
        if (c.rc == 0) {
            EXPECT_STREQ("8123", step->stasisnetJobId().c_str()) << c.name;
        } else {
            std::string text = messages();
            EXPECT_NE(std::string::npos,
                      text.find("Errors encountered while adding Stasisnet job id to job step on restart from a "
                                "checkpoint."))
                << c.name << ": " << text;
        }
        ss->rel_stepRef("test");
        ss = nullptr;
        unfileJob(wm(), job);
        job->rel_ref("test");
        job = nullptr;
    }
}

}  // namespace
