// The job-state log in one process: the state each step state is written
// as, the line, and the files it refuses (one the owner may not write, a
// FIFO, an owner nobody knows), each without waiting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "ScheddFiledStep.h"
#include "job/Credential.h"
#include "support/CapturePrinter.h"

namespace {

const char* const OWNER = "nobody";
const char* const REFUSED = "Cannot open globus Quiverstack log file for";

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class JobStateLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-jobstate-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        ASSERT_EQ(0, chmod(dir.c_str(), 0777));
        fs.reset(new FiledStep("jobstate", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING));
        owner(OWNER);
        fs->ss->step->returnCode(3 << 8);
    }
    void TearDown() override {
        fs.reset();
        std::string command = "rm -rf " + dir;
        ASSERT_EQ(0, system(command.c_str()));
    }
    void owner(const char* name) {
        Credential* credential = new Credential();
        credential->userName(name);
        fs->job->credential(*credential);
    }
    // The environment asks for the log in `path`.
    void asks(const std::string& path) {
        Vector<string>& env = fs->ss->step->stepVars()->environment();
        env.clear();
        env.insert(string("GLOBUS_NOTIFY_USER=YES"));
        env.insert(string(("GLOBUS_LOG=" + path).c_str()));
    }
    // Writes the line for `state` on a thread of its own; false when it did
    // not return within five seconds.
    bool write(Step::state_code state) {
        std::future<void> done = std::async(std::launch::async, [&] {
            fs->ss->Lock("test");
            wm().writeGlobusLogFile(fs->ss, state);
            fs->ss->UnLock("test");
        });
        return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

    std::string dir;
    std::unique_ptr<FiledStep> fs;
};

TEST(JobStateMapTest, EachStepStateHasItsJobState) {
    const int expected[Step::STATE_COUNT] = {
        1, 1, 2, 2, 2, 1, 4, 1,   // Idle .. Vacate Pending
        8, 1, 4, 1, 4, 4, 4, 4,   // Completed .. Unexpanded
        4, 1, 1, 1, 16, 2, 16,    // Submission error .. Resume Pending
        4, 4, 4, 4};              // the migration states
    for (int s = 0; s < Step::STATE_COUNT; s++)
        EXPECT_EQ(expected[s], WmDaemon::globusState((Step::state_code)s)) << Step::stateName(s);
}

TEST_F(JobStateLogTest, TheLineIsAppendedToTheOwnersFileOnEachChange) {
    std::string path = dir + "/state.log";
    asks(path);
    time_t before = time(nullptr);
    fs->ss->Lock("test");
    wm().requeueStep(fs->ss, Step::STATE_COMPLETED);
    fs->ss->UnLock("test");
    ASSERT_TRUE(write(Step::STATE_PREEMPTED));
    std::string text = contents(path);
    int t1 = 0, t2 = 0;
    char id1[64] = {0}, id2[64] = {0};
    int s1 = 0, s2 = 0, e1 = 0, e2 = 0;
    ASSERT_EQ(8, sscanf(text.c_str(), "001;%d;%63[^;];%d;%d\n001;%d;%63[^;];%d;%d\n", &t1, id1, &s1,
                        &e1, &t2, id2, &s2, &e2))
        << text;
    EXPECT_GE(t1, (int)before);
    EXPECT_STREQ("jobstate.1.0", id1);
    EXPECT_EQ(8, s1);
    EXPECT_EQ(3, e1);
    EXPECT_EQ(16, s2);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(getpwnam(OWNER)->pw_uid, st.st_uid) << "created as the job's owner";
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

TEST_F(JobStateLogTest, AFileTheOwnerMayNotWriteIsLeftAlone) {
    std::string path = dir + "/root-only.log";
    { std::ofstream(path) << "kept\n"; }
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    asks(path);
    CapturedDefault captured(D_ALWAYS);
    ASSERT_TRUE(write(Step::STATE_RUNNING));
    EXPECT_EQ("kept\n", contents(path));
    EXPECT_EQ(1, captured.log().count(std::string(REFUSED) + " jobstate.1.0."));
}

TEST_F(JobStateLogTest, AFifoIsNeitherWrittenNorWaitedFor) {
    std::string path = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
    asks(path);
    CapturedDefault captured(D_ALWAYS);
    // Without a reader, and with one waiting to read.
    ASSERT_TRUE(write(Step::STATE_RUNNING));
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write(Step::STATE_RUNNING));
    char buffer[64];
    EXPECT_LE(read(reader, buffer, sizeof(buffer)), 0);
    close(reader);
    EXPECT_EQ(2, captured.log().count(REFUSED));
}

TEST_F(JobStateLogTest, AnOwnerNobodyKnowsOrNoRequestWritesNothing) {
    std::string path = dir + "/unknown.log";
    asks(path);
    owner("no-such-user-qv");
    CapturedDefault captured(D_ALWAYS);
    ASSERT_TRUE(write(Step::STATE_RUNNING));
    EXPECT_NE(0, access(path.c_str(), F_OK));
    EXPECT_EQ(1, captured.log().count(REFUSED));
    // An environment that does not ask: not even the refusal.
    owner(OWNER);
    fs->ss->step->stepVars()->environment()[0] = "GLOBUS_NOTIFY_USER=NO";
    ASSERT_TRUE(write(Step::STATE_RUNNING));
    EXPECT_NE(0, access(path.c_str(), F_OK));
    EXPECT_EQ(1, captured.log().count(REFUSED));
}

}  // namespace
