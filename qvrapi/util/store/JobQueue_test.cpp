// The job store with real jobs: stored, updated whole and step by step,
// terminated and read back after every change from a reopened store; late
// updates of a removed job; a step written under its own lock; records
// that do not decode; the reservation store beside it.
#include "util/FaultInjectionFiles.h"
#include "util/JobQueue.h"
#include "util/ReservationQueue.h"

#include "JobTestSupport.h"
#include "StoreCoding.h"
#include "StoreTestSupport.h"
#include "fwork/QvStream.h"
#include "job/Reservation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

const int kRW = O_RDWR | O_CREAT;   // the daemon's flags, 66

struct Jobs {
    HeldJob* one = makeJob(1, "alpha", 2);
    HeldJob* two = makeJob(2, "beta", 1);
    HeldJob* ten = makeJob(10, "gamma", 3);
    ~Jobs()
    {
        for (Job* j : {(Job*)one, (Job*)two, (Job*)ten})
            j->rel_ref("test");
    }
};

TEST(JobQueue, JobsAndStepsReadBackAsLastWrittenAfterEveryChange)
{
    ScratchDir spool;
    Jobs j;
    struct Change {
        const char* what;
        std::function<int(JobQueue&)> apply;
        int rc;
        const char* expected;   // the jobs a reopened store scans, " | " between
    } changes[] = {
        {"store out of order", [&](JobQueue& q) { return q.store(j.ten) | q.store(j.one) | q.store(j.two); }, 0,
         "1 alpha [IDLE IDLE] | 2 beta [IDLE] | 10 gamma [IDLE IDLE IDLE]"},
        {"one step", [&](JobQueue& q) {
             stepOf(*j.one, 1)->state(Step::STATE_RUNNING);
             return q.update(*stepOf(*j.one, 1));
         }, 0, "1 alpha [IDLE RUNNING] | 2 beta [IDLE] | 10 gamma [IDLE IDLE IDLE]"},
        // Only the step is written: the job's changed name stays behind.
        {"another step", [&](JobQueue& q) {
             j.one->name("alpha two");
             stepOf(*j.one, 0)->state(Step::STATE_PENDING);
             stepOf(*j.ten, 2)->state(Step::STATE_HOLD);
             return q.update(*stepOf(*j.one, 0)) | q.update(*stepOf(*j.ten, 2));
         }, 0, "1 alpha [PENDING RUNNING] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        {"whole job", [&](JobQueue& q) { return q.update(*j.one); }, 0,
         "1 alpha two [PENDING RUNNING] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        // The step records written before the job was written anew must not
        // win over the job's own newer steps.
        {"step after whole job", [&](JobQueue& q) {
             stepOf(*j.one, 1)->state(Step::STATE_COMPLETED);
             int rc = q.update(*j.one);
             stepOf(*j.one, 0)->state(Step::STATE_STARTING);
             return rc | q.update(*stepOf(*j.one, 0));
         }, 0, "1 alpha two [STARTING COMPLETED] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        {"terminate", [&](JobQueue& q) { return q.terminate(*j.one); }, 0,
         "2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        // A preserving thread that runs after the removal brings nothing back.
        {"late updates", [&](JobQueue& q) {
             return (q.update(*stepOf(*j.one, 1)) == -1 && q.update(*j.one) == -1) ? 0 : 1;
         }, 0, "2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        {"store again", [&](JobQueue& q) { return q.store(j.one); }, 0,
         "1 alpha two [STARTING COMPLETED] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        {"compact", [&](JobQueue& q) { return q.compact(); }, 0,
         "1 alpha two [STARTING COMPLETED] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
    };
    for (const Change& c : changes) {
        {
            JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
            ASSERT_TRUE(q.isOpen()) << c.what;
            EXPECT_EQ(c.rc, c.apply(q)) << c.what;
            EXPECT_EQ(c.expected, scanJobs(q)) << c.what << ", same store";
        }
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        int rc = 0;
        EXPECT_EQ(c.expected, scanJobs(q, &rc)) << c.what << ", reopened";
        EXPECT_EQ(0, q.damagedRecords()) << c.what;
    }
    // Taken in before each coding, let go on the removal.
    std::vector<bool> expected = {true, false, true};
    EXPECT_EQ(expected, j.one->calls);
    EXPECT_EQ(std::vector<bool>{true}, j.ten->calls);
}

TEST(JobQueue, RefusedJobsAreNotHeld)
{
    ScratchDir spool;
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    HeldJob* keyless = makeJob(0, "no key", 1);
    Step* loose = new Step;
    loose->get_ref("test");
    EXPECT_EQ(-1, q.store(nullptr));
    EXPECT_EQ(-1, q.store(keyless));
    EXPECT_EQ(-1, q.update(*loose));   // a step of no job
    EXPECT_TRUE(keyless->calls.empty());
    EXPECT_EQ("", scanJobs(q));
    loose->rel_ref("test");
    keyless->rel_ref("test");

    // A store that cannot write says so and leaves the job not held.
    JobQueue readOnly(spool.root().c_str(), O_RDONLY, 0660, nullptr);
    HeldJob* job = makeJob(4, "delta", 1);
    EXPECT_EQ(-1, readOnly.store(job));
    EXPECT_EQ((std::vector<bool>{true, false}), job->calls);
    job->rel_ref("test");
}

std::vector<std::string> spoolErrors;
void noteSpoolError(const char* function)
{
    spoolErrors.push_back(function);
}

// File failures reach the error callback and fail the call; the job is not
// held and nothing of it is read back. A store that could not be opened
// fails at scan.
TEST(JobQueue, FileFailuresFailTheCallThroughTheCallback)
{
    struct Case {
        const char* what;
        bool sync;
        const char* function;
    } cases[] = {
        {"write", false, "pwrite"},
        {"sync", true, "fdatasync"},
    };
    for (const Case& c : cases) {
        ScratchDir spool;
        FaultInjectionFiles files;
        spoolErrors.clear();
        HeldJob* job = makeJob(6, "failing", 2);
        {
            JobQueue q(spool.root().c_str(), kRW, 0660, noteSpoolError, &files);
            if (c.sync)
                files.failSync(1);
            else
                files.failWrite(1, true);
            EXPECT_EQ(-1, q.store(job)) << c.what;
            EXPECT_EQ((std::vector<bool>{true, false}), job->calls) << c.what;
            EXPECT_EQ(std::vector<std::string>{c.function}, spoolErrors) << c.what;
        }
        JobQueue q(spool.root().c_str(), kRW, 0660, noteSpoolError, &files);
        int rc = -1;
        std::string text = scanJobs(q, &rc);
        // A failed sync may have kept the bytes; a failed write never does.
        EXPECT_TRUE(text.empty() || (c.sync && text == "6 failing [IDLE IDLE]")) << c.what << ": " << text;
        EXPECT_GE(rc, 0) << c.what;
        job->rel_ref("test");
    }
    spoolErrors.clear();
    JobQueue missing("/nonexistent/spool", kRW, 0660, noteSpoolError);
    EXPECT_EQ(-1, missing.scan(collectJob));
    EXPECT_EQ(std::vector<std::string>{"open"}, spoolErrors);
}

// Step writers of several jobs at once share syncs; every acknowledged
// step is read back.
TEST(JobQueue, ConcurrentStepWritersAllLand)
{
    ScratchDir spool;
    const int kJobs = 8, kEach = 20;
    std::vector<HeldJob*> jobs;
    {
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        for (int i = 0; i < kJobs; i++) {
            jobs.push_back(makeJob(i + 1, "busy", 2));
            ASSERT_EQ(0, q.store(jobs.back()));
        }
        std::vector<std::thread> threads;
        std::vector<int> failures(kJobs, 0);
        for (int i = 0; i < kJobs; i++)
            threads.emplace_back([&, i]() {
                for (int k = 0; k < kEach; k++) {
                    Step* step = stepOf(*jobs[(size_t)i], k % 2);
                    step->state((Step::state_code)(1 + (i + k) % 20));
                    failures[(size_t)i] += q.update(*step) != 0;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(std::vector<int>(kJobs, 0), failures);
    }
    std::string expected;
    for (HeldJob* j : jobs) {
        expected += (expected.empty() ? "" : " | ") + summary(*j);
        j->rel_ref("test");
    }
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    EXPECT_EQ(expected, scanJobs(q));
}

// The preserving thread writes a step while it holds that step's lock: the
// store must not take the lock again. Run in a child with an alarm, so a
// deadlock fails the test instead of hanging it.
TEST(JobQueue, StepIsWrittenUnderItsOwnLock)
{
    ScratchDir spool;
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        HeldJob* job = makeJob(3, "locked", 2);
        if (q.store(job) != 0)
            _exit(2);
        Step* step = stepOf(*job, 1);
        datum none;
        QvStream anyStream(&none, XDR_ENCODE);
        step->contextLock(&anyStream);
        step->state(Step::STATE_RUNNING);
        int rc = q.update(*step);
        step->contextUnLock(&anyStream);
        _exit(rc == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status) << " (a deadlock ends in SIGALRM)";
    ASSERT_EQ(0, WEXITSTATUS(status));
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    EXPECT_EQ("3 locked [IDLE RUNNING]", scanJobs(q));
}

// Records that frame well but hold no job are logged and skipped, with the
// step records of their key; the rest of the store is read.
TEST(JobQueue, RecordsThatDoNotDecodeAreSkipped)
{
    ScratchDir spool;
    Jobs j;
    {
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        ASSERT_EQ(0, q.store(j.one));
        ASSERT_EQ(0, q.store(j.ten));
        ASSERT_EQ(0, q.update(*stepOf(*j.ten, 1)));
        std::string reservation;
        Reservation* r = new Reservation;
        r->get_ref("test");
        ASSERT_TRUE(encodeForStore(*r, JobQueue::kRouteWord, reservation));
        r->rel_ref("test");
        std::string step;
        ASSERT_TRUE(encodeForStore(*stepOf(*j.ten, 0), JobQueue::kRouteWord, step));
        struct Bad {
            int kind, id;
            std::string payload;
        } bad[] = {
            {0, 2, "not a coded object"},
            {1, 2, "a step of the bad job"},
            {0, 5, reservation},          // an object, but no job
            {3, 7, "a step of no job"},
            {9, 10, step},                // a step beyond the job's steps
        };
        for (const Bad& b : bad)
            ASSERT_EQ(0, q.storeRecord(b.kind, b.id, b.payload.data(), b.payload.size()));
    }
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    int rc = 0;
    EXPECT_EQ("1 alpha [IDLE IDLE] | 10 gamma [IDLE IDLE IDLE]", scanJobs(q, &rc));
    EXPECT_EQ(2, rc);
}

// A damaged job record costs that job alone (its later step records are
// skipped with it); a damaged or torn step record costs only that step's
// last change. The store then takes new jobs and reads them back.
TEST(JobQueue, DamagedOrTornRecordsCostOnlyWhatTheyHeld)
{
    ScratchDir spool;
    Jobs j;
    std::vector<size_t> ends;   // file size after each change
    {
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        for (Job* job : {(Job*)j.one, (Job*)j.two, (Job*)j.ten}) {
            ASSERT_EQ(0, q.store(job));
            ends.push_back(readFile(q.path()).size());
        }
        stepOf(*j.two, 0)->state(Step::STATE_RUNNING);
        ASSERT_EQ(0, q.update(*stepOf(*j.two, 0)));
        ends.push_back(readFile(q.path()).size());
        stepOf(*j.ten, 2)->state(Step::STATE_HOLD);
        ASSERT_EQ(0, q.update(*stepOf(*j.ten, 2)));
        ends.push_back(readFile(q.path()).size());
    }
    const std::string file = spool.path("qvstore.jobs");
    const std::string whole = readFile(file);
    ASSERT_EQ(whole.size(), ends.back());
    struct Case {
        const char* what;
        size_t flip;   // byte to damage, or 0
        size_t cut;    // length to cut the file to, or 0
        int damaged;
        bool torn;
        const char* expected;
    } cases[] = {
        {"job record of job 2", ends[0] + 30, 0, 1, false, "1 alpha [IDLE IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        {"step record of job 2", ends[2] + 30, 0, 1, false,
         "1 alpha [IDLE IDLE] | 2 beta [IDLE] | 10 gamma [IDLE IDLE HOLD]"},
        // The last record, cut by a crash in mid-write.
        {"step record of job 10 torn", 0, ends[3] + 30, 0, true,
         "1 alpha [IDLE IDLE] | 2 beta [RUNNING] | 10 gamma [IDLE IDLE IDLE]"},
    };
    for (const Case& c : cases) {
        std::string bytes = c.cut ? whole.substr(0, c.cut) : whole;
        if (c.flip)
            bytes[c.flip] ^= 0x5a;
        writeFile(file, bytes);
        HeldJob* late = makeJob(20, "late", 1);
        {
            JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
            int rc = -1;
            EXPECT_EQ(c.expected, scanJobs(q, &rc)) << c.what;
            EXPECT_EQ(c.damaged, q.damagedRecords()) << c.what;
            EXPECT_EQ(c.torn, q.tornTailDropped()) << c.what;
            EXPECT_EQ(0, q.store(late)) << c.what;
        }
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        EXPECT_EQ(std::string(c.expected) + " | 20 late [IDLE]", scanJobs(q)) << c.what << ", after a new job";
        late->rel_ref("test");
    }
}

TEST(JobQueue, ScanStopsWhenTheCallbackRefuses)
{
    ScratchDir spool;
    Jobs j;
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    ASSERT_EQ(0, q.store(j.one) | q.store(j.two) | q.store(j.ten));
    static int seen;
    seen = 0;
    auto refuseSecond = [](Job* job) {
        job->rel_ref("test");
        return ++seen == 2 ? -1 : 0;
    };
    EXPECT_EQ(2, q.scan(refuseSecond));
    EXPECT_EQ(2, seen);
}

// A store of thousands of jobs is decoded on several threads, each taking
// whole keys: the jobs still come in key order, each with its latest steps
// (step records are on both sides of the chunks' bounds), and a refusal
// still stops the delivery there.
TEST(JobQueue, ALargeStoreReadsBackInOrderWhateverThreadDecodedIt)
{
    const int kJobs = 5000, kRefusedAt = 3001;
    ScratchDir spool;
    FaultInjectionFiles files;   // its syncs cost nothing
    std::string expected;
    std::vector<std::string> texts;
    {
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
        for (int i = 1; i <= kJobs; i++) {
            HeldJob* job = makeJob(i, "many", 2);
            ASSERT_EQ(0, q.store(job));
            if (i % 7 == 0) {
                Step* step = stepOf(*job, 1);
                step->state(Step::STATE_RUNNING);
                ASSERT_EQ(0, q.update(*step));
            }
            texts.push_back(summary(*job));
            job->rel_ref("test");
        }
    }
    for (const std::string& t : texts)
        expected += (expected.empty() ? "" : " | ") + t;
    JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
    int rc = 0;
    EXPECT_EQ(expected, scanJobs(q, &rc));
    EXPECT_EQ(kJobs, rc);

    static int seen;
    seen = 0;
    auto refuse = [](Job* job) {
        job->rel_ref("test");
        return ++seen == kRefusedAt ? -1 : 0;
    };
    EXPECT_EQ(kRefusedAt, q.scan(refuse));
    EXPECT_EQ(kRefusedAt, seen);
}

std::vector<std::string> reservationIds;
int collectReservation(Reservation* r)
{
    reservationIds.push_back(std::string(r->id().c_str()) + "/" + std::to_string(r->duration()));
    r->rel_ref("test");
    return 0;
}

Reservation* makeReservation(const char* id, int duration)
{
    Reservation* r = new Reservation;
    r->get_ref("test");
    r->id(id);
    r->duration(duration);
    return r;
}

// Kept by id: storing an object with a stored id (the change command's new
// object) takes over that record; removal of an unknown id is no failure.
TEST(ReservationQueue, StoredUpdatedRemovedAndReadBackById)
{
    ScratchDir spool;
    struct Change {
        const char* what;
        const char* id;
        int duration;   // -1 removes
        const char* expected;
    } changes[] = {
        {"first", "host.1.r", 60, "host.1.r/60"},
        {"second", "host.2.r", 30, "host.1.r/60 host.2.r/30"},
        {"new object, same id", "host.1.r", 90, "host.1.r/90 host.2.r/30"},
        {"remove", "host.1.r", -1, "host.2.r/30"},
        {"remove unknown", "host.9.r", -1, "host.2.r/30"},
        {"back", "host.1.r", 15, "host.2.r/30 host.1.r/15"},
    };
    for (const Change& c : changes) {
        {
            ReservationQueue q(spool.root().c_str(), kRW, 0660, nullptr);
            Reservation* r = makeReservation(c.id, c.duration);
            EXPECT_EQ(0, c.duration < 0 ? q.remove(*r) : q.update(*r)) << c.what;
            r->rel_ref("test");
        }
        ReservationQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        reservationIds.clear();
        int n = q.scan(collectReservation);
        std::string text;
        for (auto& s : reservationIds)
            text += (text.empty() ? "" : " ") + s;
        EXPECT_EQ(c.expected, text) << c.what;
        EXPECT_EQ((int)reservationIds.size(), n) << c.what;
    }
    ReservationQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    Reservation* unnamed = makeReservation("", 1);
    EXPECT_EQ(-1, q.store(unnamed));
    EXPECT_EQ(-1, q.store(nullptr));
    unnamed->rel_ref("test");
    // Record numbers are the store's own: reservation numbers start at 1.
    EXPECT_EQ(1, q.getNextID());
}

} // namespace
