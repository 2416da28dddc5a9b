// The daemon's self-drain on a spool failure and its resume, in one process
// with the daemon's object: the spool is made read-only by a bind mount in
// a mount namespace of the test's own (as root), since root may write to a
// 0555 folder. The mails go to the harness's mail sink; the drain and the
// resume run on the daemon's own local queue.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MailSink.h"
#include "WmDaemon.h"
#include "fwork/Machine.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/WaitUntil.h"
#include "job/Job.h"
#include "util/FaultInjectionFiles.h"
#include "util/JobQueue.h"
#include "util/MailSettings.h"

namespace {

using qvharness::MailSink;

// Taken before any thread runs: a process with threads cannot unshare its
// mounts.
bool own_mounts = false;
class MountNamespaceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        own_mounts = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                     mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
};
const ::testing::Environment* const mounts =
    ::testing::AddGlobalTestEnvironment(new MountNamespaceEnvironment);

// The daemon object on a spool of the test's, mailing one administrator.
// Its stores write through `files`, so a test can fail a write.
class SpoolDaemon : public WmDaemon {
public:
    explicit SpoolDaemon(const std::string& spool) : WmDaemon(1), spool(spool) {}
    string spoolDirectory() override { return string(spool.c_str()); }
    void makeStores() {
        createReservationQueue();
        createJobQueue();
        createFairShareQueue();
    }
    FaultInjectionFiles files;

protected:
    string administrators() override { return string("qvadmin "); }
    StoreFiles* spoolFiles() override { return &files; }

private:
    std::string spool;
};

// Stores a job whose write fails: the store reports the failure.
void failAStoreWrite(SpoolDaemon* daemon, int number) {
    daemon->files.failWrite(1, false);
    Job* job = Job::allocate();
    job->get_ref("test");
    job->number(number);
    job->id(("h." + std::to_string(number)).c_str());
    EXPECT_EQ(-1, daemon->jobQueue->store(job));
    job->rel_ref("test");
}

class SpoolFailureTest : public ::testing::Test {
protected:
    SpoolFailureTest() : sink(QV_MAIL_CAPTURE, dir.path("mail")) {}

    void SetUp() override {
        if (!own_mounts) GTEST_SKIP() << "needs root for a mount namespace";
        spool = dir.path("spool");
        ASSERT_EQ(0, mkdir(spool.c_str(), 0700));
        MailSettings::setMailProgram(sink.program().c_str());
        daemon = new SpoolDaemon(spool);
        daemon->makeStores();
        NetProcess::setLocalMachine(Machine::get_machine("localhost"));
    }
    void TearDown() override {
        if (mounted) umount(spool.c_str());
        delete daemon;
        NetProcess::setLocalMachine(nullptr);
    }

    void readOnly() {
        ASSERT_EQ(0, mount(spool.c_str(), spool.c_str(), nullptr, MS_BIND, nullptr));
        ASSERT_EQ(0, mount(nullptr, spool.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr));
        mounted = true;
    }
    void writable() {
        ASSERT_EQ(0, umount(spool.c_str()));
        mounted = false;
    }
    bool stateBecomes(ScheddState s) {
        return qvharness::waitUntil([&] { return daemon->getScheddState() == s; }, 5000);
    }
    std::vector<std::string> subjects() {
        std::vector<std::string> list;
        for (const MailSink::Message& m : sink.messages()) list.push_back(m.header("Subject"));
        return list;
    }

    ScratchDir dir;
    MailSink sink;
    std::string spool;
    SpoolDaemon* daemon = nullptr;
    bool mounted = false;
};

TEST_F(SpoolFailureTest, AFailureDrainsOnceAndTheRecoveryResumes) {
    // The store's file was opened before the mount, so its writes would go
    // on; the injected failure stands for the one the mount would cause.
    ASSERT_NO_FATAL_FAILURE(readOnly());
    failAStoreWrite(daemon, 1);
    failAStoreWrite(daemon, 2);
    ASSERT_TRUE(stateBecomes(scheddDrained));
    ASSERT_TRUE(sink.waitForMessages(1, 10000));
    EXPECT_EQ(std::vector<std::string>{"Quiverstack Problem"}, subjects());
    EXPECT_NE(std::string::npos,
              sink.messages()[0].body().find("2539-780 An error occurred in the function pwrite"));
    EXPECT_TRUE(daemon->spoolError);

    // Still read-only: the check changes nothing.
    daemon->checkSpool();
    EXPECT_TRUE(daemon->spoolError);
    EXPECT_EQ(1u, sink.messages().size());

    ASSERT_NO_FATAL_FAILURE(writable());
    daemon->checkSpool();
    ASSERT_TRUE(stateBecomes(scheddRunning));
    ASSERT_TRUE(sink.waitForMessages(2, 10000));
    EXPECT_EQ((std::vector<std::string>{"Quiverstack Problem", "Quiverstack Recovery"}), subjects());
    EXPECT_FALSE(daemon->spoolError);
}

TEST_F(SpoolFailureTest, AFailureWhileTheSpoolIsWritableChangesNothing) {
    WmDaemon::setSpoolError("pwrite");
    EXPECT_FALSE(daemon->spoolError);
    EXPECT_EQ(scheddRunning, daemon->getScheddState());
    EXPECT_TRUE(sink.messages().empty());
}

// A full disk in a writable spool fails every submission: the store and
// the drain check say so once, then once a minute with a count, not three
// lines per failure.
TEST_F(SpoolFailureTest, RepeatedFailuresInAWritableSpoolCostALineEach) {
    CapturedDefault log(D_ALWAYS);
    for (int n = 1; n <= 50; n++) failAStoreWrite(daemon, n);
    EXPECT_EQ(scheddRunning, daemon->getScheddState());
    EXPECT_EQ(1, log.log().count("ObjectQueue: cannot write to ")) << log.log().all();
    EXPECT_EQ(1, log.log().count("DrainSchedd: spool access function pwrite failed"))
        << log.log().all();
    EXPECT_EQ(1, log.log().count("The Schedd will not be drained.")) << log.log().all();
}

TEST_F(SpoolFailureTest, AFailureWhileDrainedOnlyLogs) {
    daemon->drainCommand(false);
    ASSERT_NO_FATAL_FAILURE(readOnly());
    WmDaemon::setSpoolError("pwrite");
    EXPECT_FALSE(daemon->spoolError);
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(SpoolFailureTest, AnAdministratorsDrainOutlivesTheRecovery) {
    ASSERT_NO_FATAL_FAILURE(readOnly());
    WmDaemon::setSpoolError("pwrite");
    ASSERT_TRUE(stateBecomes(scheddDrained));
    daemon->drainCommand(false);
    ASSERT_NO_FATAL_FAILURE(writable());
    daemon->checkSpool();
    ASSERT_TRUE(sink.waitForMessages(2, 10000));
    EXPECT_EQ((std::vector<std::string>{"Quiverstack Problem", "Quiverstack Recovery"}), subjects());
    // No resume was queued: give a queued one the time it would take.
    usleep(200 * 1000);
    EXPECT_EQ(scheddDrained, daemon->getScheddState());
}

}  // namespace
