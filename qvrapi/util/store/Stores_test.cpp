// The three spool stores side by side in one spool directory: their own
// files, none that the daemon's sweep of "job*" files would delete, and
// their own counters.
#include "util/FairShareQueue.h"
#include "util/JobQueue.h"
#include "util/ReservationQueue.h"

#include "StoreTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

TEST(SpoolStores, EachHasItsOwnFileAndCounterAndNoneIsNamedJob)
{
    ScratchDir spool;
    {
        ReservationQueue reservations(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        JobQueue jobs(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        FairShareQueue fairShare(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        EXPECT_EQ(1, jobs.getNextID());
        EXPECT_EQ(2, jobs.getNextID());
        EXPECT_EQ(1, reservations.getNextID());
        EXPECT_EQ(0, jobs.scanRecords(nullptr, nullptr));
        EXPECT_EQ(0, reservations.scanRecords(nullptr, nullptr));
        EXPECT_EQ(0, fairShare.scanRecords(nullptr, nullptr));
    }
    int files = 0;
    DIR* d = opendir(spool.root().c_str());
    ASSERT_NE(nullptr, d);
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        files++;
        EXPECT_NE(0, name.compare(0, 3, "job")) << name;
    }
    closedir(d);
    EXPECT_EQ(3, files);
    JobQueue jobs(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    EXPECT_GT(jobs.getNextID(), 2);   // past the reserved block: numbers skip, never repeat
    EXPECT_NE(std::string::npos, readFile(spool.path("qvstore.jobs")).find("QvObject.Job.next"));
    EXPECT_NE(std::string::npos, readFile(spool.path("qvstore.reservations")).find("QvObject.Reservation.next"));
}

} // namespace
