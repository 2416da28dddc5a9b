// Migration of old-format job and reservation stores into the new ones as
// the daemon runs it (scan the old store storing each object, set the next
// identifier to the count minus one, remove the old files): the jobs come
// over with their steps, and no job number is handed out again, after the
// migration nor after a reopen.
#include "util/JobQueue.h"
#include "util/ReservationQueue.h"

#include "JobTestSupport.h"
#include "OldSpoolWriter.h"
#include "StoreCoding.h"
#include "StoreTestSupport.h"
#include "job/Reservation.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const int kRW = O_RDWR | O_CREAT;

JobQueue* migrating = nullptr;
int storedFromOld = 0;

// The daemon's migration callback: store, and drop what cannot be stored.
int jobFromOldSpool(Job* job)
{
    int rc = migrating->store(job);
    if (rc >= 0)
        storedFromOld++;
    job->rel_ref("test");
    return rc;
}

std::string codedJob(int number, const char* name, int steps, Step::state_code lastState)
{
    HeldJob* job = makeJob(number, name, steps);
    stepOf(*job, steps - 1)->state(lastState);
    std::string bytes;
    EXPECT_TRUE(encodeForStore(*job, JobQueue::kRouteWord, bytes));
    job->rel_ref("test");
    return bytes;
}

TEST(JobMigration, OldJobsComeOverWithTheirStepsAndNumbersNeverRepeat)
{
    struct Case {
        const char* what;
        const char* oldNext;   // null: no next-identifier record
        bool withBadRecord;
        int expectCount;       // < 0: negative
        int numbersAbove;      // the next number must be above this
        const char* expected;
    } cases[] = {
        // Jobs 8 to 12 ended before the migration: their numbers stay used.
        {"old counter above the jobs", "12", false, 2, 12, "3 three [IDLE RUNNING] | 7 seven [HOLD]"},
        {"no counter record", nullptr, false, 2, 7, "3 three [IDLE RUNNING] | 7 seven [HOLD]"},
        // An old record that is no job: the rest still comes over, the count
        // says not all did, and its number is not handed out either.
        {"a record that is no job", "4", true, -1, 20, "3 three [IDLE RUNNING] | 7 seven [HOLD]"},
    };
    for (const Case& c : cases) {
        ScratchDir spool;
        std::vector<std::pair<std::string, std::string>> entries = {
            {objectKey(0, 7), codedJob(7, "seven", 1, Step::STATE_HOLD)},
            {objectKey(0, 3), codedJob(3, "three", 2, Step::STATE_RUNNING)},
        };
        if (c.oldNext)
            entries.push_back({"QvObject.Job.next", c.oldNext});
        if (c.withBadRecord)
            entries.push_back({objectKey(0, 20), "not a job at all"});
        writeOldSpool(spool.path("job_queue"), entries);
        int next = 0;
        {
            JobQueue jobs(spool.root().c_str(), kRW, 0660, nullptr);
            migrating = &jobs;
            storedFromOld = 0;
            int count = jobs.scan_old_spool(jobFromOldSpool);
            migrating = nullptr;
            if (c.expectCount < 0)
                EXPECT_LT(count, 0) << c.what;
            else
                EXPECT_EQ(c.expectCount, count) << c.what;
            EXPECT_EQ(2, storedFromOld) << c.what;
            EXPECT_EQ(0, jobs.setNextID(count - 1)) << c.what;   // harmless: never lowers
            unlink(spool.path("job_queue.pag").c_str());
            unlink(spool.path("job_queue.dir").c_str());
            next = jobs.getNextID();
            EXPECT_GT(next, c.numbersAbove) << c.what;
            EXPECT_EQ(c.expected, scanJobs(jobs)) << c.what;
        }
        JobQueue jobs(spool.root().c_str(), kRW, 0660, nullptr);
        EXPECT_EQ(c.expected, scanJobs(jobs)) << c.what << ", reopened";
        EXPECT_GT(jobs.getNextID(), next) << c.what << ", reopened";
        EXPECT_EQ(0, jobs.scan_old_spool(jobFromOldSpool)) << c.what << ": migrated once";
    }
}

ReservationQueue* migratingReservations = nullptr;
int reservationFromOldSpool(Reservation* r)
{
    int rc = migratingReservations->store(r);
    r->rel_ref("test");
    return rc;
}

std::vector<std::string> scannedReservations;
int collectReservation(Reservation* r)
{
    scannedReservations.push_back(r->id().c_str());
    r->rel_ref("test");
    return 0;
}

TEST(JobMigration, OldReservationsComeOverAndTheirNumbersStayUsed)
{
    ScratchDir spool;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int number : {4, 2}) {
        Reservation* r = new Reservation;
        r->get_ref("test");
        r->id(("host." + std::to_string(number) + ".r").c_str());
        std::string bytes;
        ASSERT_TRUE(encodeForStore(*r, ReservationQueue::kRouteWord, bytes));
        r->rel_ref("test");
        entries.push_back({objectKey(0, number), bytes});
    }
    entries.push_back({"QvObject.Reservation.next", "9"});
    writeOldSpool(spool.path("reservation_queue"), entries);
    {
        ReservationQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        migratingReservations = &q;
        int count = q.scan_old_spool(reservationFromOldSpool);
        migratingReservations = nullptr;
        EXPECT_EQ(2, count);
        EXPECT_EQ(0, q.setNextID(count - 1));
        EXPECT_EQ(10, q.getNextID());
    }
    ReservationQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    scannedReservations.clear();
    EXPECT_EQ(2, q.scan(collectReservation));
    EXPECT_EQ((std::vector<std::string>{"host.2.r", "host.4.r"}), scannedReservations);
    EXPECT_GT(q.getNextID(), 10);
}

} // namespace
