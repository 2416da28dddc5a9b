// The fair-share store under the fair-share table: entries by name survive a
// reopen with their latest figures, a removed one stays gone, and a store
// that cannot be opened makes the table's read fail.
#include "util/FairShareQueue.h"

#include "StoreTestSupport.h"
#include "util/FairShareData.h"
#include "util/FairShareHashtable.h"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace {

const int kRW = O_RDWR | O_CREAT;

TEST(FairShareQueue, EntriesByNameSurviveAReopenAndFeedTheTable)
{
    ScratchDir spool;
    {
        FairShareQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        FairShareData alice("alice", FairShareData::FAIRSHARE_USER, 10.5, 1000);
        FairShareData bob("bob", FairShareData::FAIRSHARE_USER, 3, 1001);
        FairShareData staff("staff", FairShareData::FAIRSHARE_GROUP, 7, 1002);
        ASSERT_EQ(0, q.store(alice));
        ASSERT_EQ(0, q.store(bob));
        ASSERT_EQ(0, q.store(staff));
        FairShareData alice2("alice", FairShareData::FAIRSHARE_USER, 99.25, 2000);
        ASSERT_EQ(0, q.update(alice2));
        ASSERT_EQ(0, q.terminate(bob));
        ASSERT_EQ(0, q.terminate(bob));
    }
    FairShareQueue* q = new FairShareQueue(spool.root().c_str(), kRW, 0660, nullptr);
    FairShareHashtable table("spool");
    table.fshQueue(&q);
    ASSERT_TRUE(table.readFairShareQueue());
    EXPECT_EQ(2, table.size());
    // A name read back keeps its record: an update replaces it, not adds.
    FairShareData staff2("staff", FairShareData::FAIRSHARE_GROUP, 8, 3000);
    ASSERT_EQ(0, q->update(staff2));
    std::map<std::string, double> cpu;
    auto note = [](FairShareData* d, void* arg) {
        (*static_cast<std::map<std::string, double>*>(arg))[d->name().c_str()] = d->cpu();
        EXPECT_EQ(1, d->display_ref());
        d->rel_ref("test");
        return 0;
    };
    EXPECT_EQ(2, q->scan(note, &cpu));
    EXPECT_EQ(99.25, cpu["alice"]);
    EXPECT_EQ(8, cpu["staff"]);
    EXPECT_EQ(0u, cpu.count("bob"));
    delete q;
    q = nullptr;
}

TEST(FairShareQueue, UnopenedStoreFailsTheTableRead)
{
    ScratchDir spool;
    FairShareQueue* q = new FairShareQueue((spool.root() + "/missing").c_str(), kRW, 0660, nullptr);
    FairShareHashtable table("spool");
    table.fshQueue(&q);
    EXPECT_FALSE(table.readFairShareQueue());
    FairShareData alice("alice", FairShareData::FAIRSHARE_USER, 1, 1);
    EXPECT_EQ(-1, q->store(alice));
    delete q;
}

} // namespace
