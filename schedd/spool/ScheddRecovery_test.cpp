// Quivr_schedd reading its spool back at start-up, from stores the test
// writes with the framework's own store classes before the daemon starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ScheddDaemonTest.h"
#include "job/Reservation.h"
#include "util/ReservationQueue.h"

namespace qvharness {
namespace {

class ScheddRecoveryTest : public ScheddDaemonTest {
protected:
    ScheddRecoveryTest() {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_STORE D_RESERVATION 0x4000000");
    }

    void startAndWait() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(log.waitForLine("Job Queue scanned -- Job count =", 20000)) << errorText();
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }
};

TEST_F(ScheddRecoveryTest, AnEmptySpoolGivesThreeEmptyStoresAndNoMigration) {
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    EXPECT_GE(log.find("Job Queue scanned -- Job count = 0"), 0);
    EXPECT_LT(log.find("previous version"), 0);
    for (const char* store : {"qvstore.jobs", "qvstore.reservations", "qvstore.fair_share"}) {
        struct stat st;
        EXPECT_EQ(0, stat((tree.spool() + "/" + store).c_str(), &st)) << store;
    }
}

TEST_F(ScheddRecoveryTest, EachStepIsBroughtBackByItsState) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_RUNNING, true, Status::STATE_RUNNING, false},
                                         {Step::STATE_COMPLETED, true, Status::STATE_COMPLETED, false},
                                         {Step::STATE_COMPLETED, false, Status::STATE_IDLE, false},
                                         {Step::STATE_RUNNING, true, Status::STATE_MACHINE_DOWN, true}}));
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    EXPECT_GE(log.find("Job Queue scanned -- Job count = 1"), 0);
    EXPECT_GE(log.find("doScanQueueJob: Step hostA.7.0 is marked IDLE."), 0);
    EXPECT_GE(log.find("doScanQueueJob: Step hostA.7.1 is marked RUNNING."), 0);
    // The running step is verified, the completed one with a machine has
    // its files removed, the one without does not, and the step stored
    // during a machine failure has that failure replayed: one line each.
    EXPECT_EQ(1, log.count("verifyJobStatus: Verifying status of step"));
    EXPECT_EQ(1, log.count("verifyJobStatus: Verifying status of step hostA.7.1 with startd."));
    // No start daemon listens on hostB: the order fails there.
    EXPECT_TRUE(log.waitForLine("H_FAILURE: RmStartdFiles for for step hostA.7.2 at machine (hostB).", 20000))
        << log.text();
    ASSERT_TRUE(log.waitForLine("successfully started to perform jobStatusCommand", 10000))
        << log.text();
    // The replayed failure of a batch running step vacates it; one that
    // may not restart ends instead.
    EXPECT_TRUE(log.waitForLine("COMPLETE_NONRESTARTABLE_JOB: Step hostA.7.4 Completing.", 10000)) << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_GE(log.find("schedd shutting down with 1 jobs on the queue."), 0);
}

// A restart writes one line for all the Idle steps, not one each; the
// other states keep a line per step.
TEST_F(ScheddRecoveryTest, IdleStepsReadBackCostOneLine) {
    config.set("SCHEDD_DEBUG", "D_ALWAYS D_STORE");
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_COMPLETED, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(log.waitForLine("Job Queue scanned -- Job count = 1", 20000)) << errorText();
    EXPECT_EQ(0, log.count("is marked IDLE.")) << log.text();
    EXPECT_EQ(1, log.count("3 steps are read back Idle.")) << log.text();
    EXPECT_EQ(1, log.count("doScanQueueJob: Step hostA.7.3 is marked COMPLETED.")) << log.text();
}

// The stores open before the log does: the damage they find is on
// standard error, and in the log once it opens.
TEST_F(ScheddRecoveryTest, StoreDamageFoundBeforeTheLogOpensReachesTheLog) {
    std::string store = tree.spool() + "/qvstore.jobs";
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    struct stat st;
    ASSERT_EQ(0, stat(store.c_str(), &st));
    off_t inside_job_7 = st.st_size - 16;
    ASSERT_NO_FATAL_FAILURE(storeJob(8, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(inside_job_7);
        char byte = 0;
        file.get(byte);
        file.seekp(inside_job_7);
        file.put((char)(byte ^ 0x5a));
    }
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    EXPECT_EQ(1, log.count("Before the log opened: ObjectQueue: skipping a damaged record of " + store))
        << log.text();
    EXPECT_GE(log.find("Job Queue scanned -- Job count = 1"), 0) << log.text();
}

TEST_F(ScheddRecoveryTest, TheFilesOfAJobThatIsGoneAreSweptAndTheOthersKept) {
    ASSERT_NO_FATAL_FAILURE(storeJob(7, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    std::ofstream(tree.spool() + "/job000042.ickpt.0") << "gone";
    std::ofstream(tree.spool() + "/job000007.ickpt.0") << "kept";
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    struct stat st;
    EXPECT_NE(0, stat((tree.spool() + "/job000042.ickpt.0").c_str(), &st));
    EXPECT_EQ(0, stat((tree.spool() + "/job000007.ickpt.0").c_str(), &st));
}

TEST_F(ScheddRecoveryTest, AReservationStoredTwiceIsFiledOnce) {
    {
        ReservationQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        for (int copy = 0; copy < 2; copy++) {
            Reservation* r = Reservation::allocate();
            r->get_ref("test");
            r->id("hostA.r.1");
            ASSERT_EQ(0, store.store(r));
            r->rel_ref("test");
        }
    }
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    EXPECT_EQ(1, log.count("Reservation hostA.r.1 has been added"));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_GE(log.find("schedd shutting down with 1 reservations on the queue."), 0);
}

TEST_F(ScheddRecoveryTest, AnOldJobSpoolAloneIsMigratedOnce) {
    std::ofstream(tree.spool() + "/job_queue.dir");
    ASSERT_NO_FATAL_FAILURE(startAndWait());
    EXPECT_GE(log.find("A job spool from a previous version of Quiverstack has been found."), 0);
    struct stat st;
    EXPECT_NE(0, stat((tree.spool() + "/job_queue.dir").c_str(), &st));
    EXPECT_NE(0, stat((tree.spool() + "/job_queue.pag").c_str(), &st));
    // Numbering goes on from the new store.
    FakePeer submitter(block, "hostB");
    ASSERT_TRUE(submitter.connect(address(), SCHEDD_PORT));
    ASSERT_TRUE(submitter.send(GetJobidCmd));
    std::vector<unsigned> words;
    ASSERT_TRUE(submitter.readRecord(words));
    ASSERT_EQ(4u, words.size());
    EXPECT_GT((int)words[3], 0);
}

TEST_F(ScheddRecoveryTest, AnUnreadableStoreEndsTheDaemonWithTheLogBufferDumped) {
    std::ofstream(tree.spool() + "/qvstore.jobs") << "not a store at all";
    // The buffer keeps what D_ALWAYS leaves out, until the dump of an exit
    // that is not 0.
    config.set("SCHEDD_DEBUG", "D_ALWAYS");
    config.set("SCHEDD_LOG_BUFFER_SIZE", "65536");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(28, exitStatus());
    EXPECT_GE(log.find("SPOOL ERROR: failed to read job data from spool due to spool error."), 0)
        << log.text();
    EXPECT_GE(log.find("======== Start of the log buffer ========"), 0) << log.text();
}

}  // namespace
}  // namespace qvharness
