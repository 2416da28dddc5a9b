// Migration of the previous release's fair-share entries into the new store.
#include "util/FairShareQueue.h"

#include "OldSpoolWriter.h"
#include "StoreTestSupport.h"
#include "fwork/QvStream.h"
#include "util/FairShareData.h"

#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

// The flags open the new store for reading and writing and create it when it is missing, as it is
// in the test's empty scratch folder.
const int kRW = O_RDWR | O_CREAT;

// The previous release's fair-share entries: the coded object as the value.
std::string codedEntry(const char* name, double cpu)
{
    FairShareData data(name, FairShareData::FAIRSHARE_USER, cpu, 1000);
    datum bytes;
    std::string out;
    {
        // The inner scope closes and ends the stream before `bytes` is read, so the copy below
        // sees the finished buffer.
        QvStream stream(&bytes, XDR_ENCODE);
        stream.routeFlag(FairShareQueue::kRouteWord);
        EXPECT_EQ(1, data.route(stream));
        EXPECT_EQ(1, stream.close());
    }
    out.assign(bytes.dptr, (size_t)bytes.dsize);
    // The coded buffer is left to the caller, so it is freed here, after `out` has its own copy.
    free(bytes.dptr);
    return out;
}

// The callback gets no pointer to the queue, so the test passes it through this global, set only
// while the old store is scanned.
FairShareQueue* migrationTarget = nullptr;
int storeMigrated(FairShareData* data, FairShareHashtable*)
{
    int rc = migrationTarget->store(*data);
    // Storing comes before rel_ref, since `data` may be gone once the reference handed to the
    // callback is dropped.
    data->rel_ref("test");
    return rc;
}

TEST(OldSpool, FairShareEntriesMigrateIntoTheNewStore)
{
    ScratchDir spool;
    writeOldSpool(spool.path("fair_share_queue"),
                  {{objectKey(1, 4), codedEntry("alice", 2.5)}, {objectKey(1, 8), codedEntry("bob", 4)}});
    FairShareQueue q(spool.root().c_str(), kRW, 0660, nullptr);
    migrationTarget = &q;
    EXPECT_EQ(2, q.scan_old_spool(storeMigrated, nullptr));
    migrationTarget = nullptr;
    std::map<std::string, double> cpu;
    auto note = [](FairShareData* d, void* arg) {
        (*static_cast<std::map<std::string, double>*>(arg))[d->name().c_str()] = d->cpu();
        d->rel_ref("test");
        return 0;
    };
    EXPECT_EQ(2, q.scan(note, &cpu));
    EXPECT_EQ(2.5, cpu["alice"]);
    EXPECT_EQ(4, cpu["bob"]);
    // The highest old key is 8, so a new number of 8 or less would collide with a migrated entry.
    EXPECT_GT(q.getNextID(), 8);
}

} // namespace
