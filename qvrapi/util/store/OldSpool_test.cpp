// The old-format reader: objects in ascending order, the counter raised past
// every old number, a lone ".dir", unreadable records and refusing callbacks.
#include "util/ObjectQueue.h"

#include "OldSpoolWriter.h"
#include "StoreTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <ndbm.h>
}

// Builds the eight-byte key that the reader takes apart with get32le: kind first, then id, each
// lowest byte first. objectKey(1, 12) gives 01 00 00 00 0c 00 00 00.
std::string objectKey(int kind, int id)
{
    std::string k;
    for (int v : {kind, id})
        for (int i = 0; i < 4; i++)
            k.push_back((char)(((uint32_t)v >> (8 * i)) & 0xff));
    return k;
}

// Through the dbm library, as the previous release wrote its stores.
void writeOldSpool(const std::string& base, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    DBM* db = dbm_open(name.data(), O_RDWR | O_CREAT, 0660);
    ASSERT_NE(nullptr, db);
    // Keys and values go in with their explicit lengths, since object keys contain zero bytes. The
    // const_casts are there only because `datum` holds plain char pointers.
    for (auto& e : entries) {
        datum k = {const_cast<char*>(e.first.data()), (int)e.first.size()};
        datum v = {const_cast<char*>(e.second.data()), (int)e.second.size()};
        ASSERT_EQ(0, dbm_store(db, k, v, DBM_REPLACE));
    }
    // Closing finishes the pair of files before the reader under test opens them.
    dbm_close(db);
}

namespace {

const int kRW = O_RDWR | O_CREAT;

// What the callback saw, and the id it should refuse. The default 0 refuses nothing, as the tests'
// ids start at 1.
struct Seen {
    std::vector<std::pair<int, int>> order;
    int refuseId = 0;
};

// Notes the object before deciding on it, so a refused one also appears in `order`.
int noteOld(int kind, int id, const char*, size_t, void* arg)
{
    Seen* s = static_cast<Seen*>(arg);
    s->order.push_back(std::make_pair(kind, id));
    return id == s->refuseId ? -1 : 0;
}

TEST(OldSpool, ObjectsComeInOrderAndTheNumberContinuesPastTheOldStore)
{
    // The counter must end at the larger of the old counter and the highest job id. With jobs up
    // to 12, an old counter of 40 gives 41 next, while 3 or no counter gives 13.
    struct Case {
        const char* what;
        int oldNext;   // 0: no next-identifier record
        int expectNext;
    } cases[] = {
        {"old counter above every job", 40, 41},
        {"jobs above a stale counter", 3, 13},
        {"no counter record", 0, 13},
    };
    for (const Case& c : cases) {
        ScratchDir spool;
        // The ids are deliberately out of order, so the expected 5, 9, 12 has to come from the
        // reader's sorting.
        std::vector<std::pair<std::string, std::string>> entries = {
            {objectKey(1, 12), "job twelve"}, {objectKey(1, 5), "job five"}, {objectKey(1, 9), "job nine"}};
        if (c.oldNext)
            entries.push_back({"QvObject.Job.next", std::to_string(c.oldNext)});
        writeOldSpool(spool.path("job_queue"), entries);
        ObjectQueue q(spool.root().c_str(), "qv_job_store", kRW, 0660, nullptr);
        Seen seen;
        int count = q.scan_old_spool("job_queue", noteOld, &seen);
        EXPECT_EQ(3, count) << c.what;
        std::vector<std::pair<int, int>> expected = {{1, 5}, {1, 9}, {1, 12}};
        EXPECT_EQ(expected, seen.order) << c.what;
        // The daemon's own follow-up, harmless now.
        EXPECT_EQ(0, q.setNextID(count - 1));
        // The call above asks for 2, below the number already reached, and must not pull the
        // counter back.
        EXPECT_EQ(c.expectNext, q.getNextID()) << c.what;
    }
}

TEST(OldSpool, LoneDirFileHoldsNothingAndLowersNothing)
{
    ScratchDir spool;
    writeOldSpool(spool.path("job_queue"), {{objectKey(1, 3), "job"}});
    // Only the ".dir" file remains. The reader looks for ".pag" and answers 0 before it opens
    // anything.
    ASSERT_EQ(0, unlink(spool.path("job_queue.pag").c_str()));
    ObjectQueue q(spool.root().c_str(), "qv_job_store", kRW, 0660, nullptr);
    ASSERT_EQ(0, q.setNextID(7));
    Seen seen;
    int count = q.scan_old_spool("job_queue", noteOld, &seen);
    EXPECT_EQ(0, count);
    EXPECT_TRUE(seen.order.empty());
    // `count` is 0, so this passes -1; the counter set to 7 has to stay, and the next number is 8.
    EXPECT_EQ(0, q.setNextID(count - 1));
    EXPECT_EQ(8, q.getNextID());
}

TEST(OldSpool, UnreadableRecordOrRefusingCallbackGivesANegativeCountAfterTheRest)
{
    ScratchDir spool;
    // The key "odd" is neither eight bytes long nor a counter's name, so it makes the answer
    // negative while both real objects still arrive.
    writeOldSpool(spool.path("reservation_queue"),
                  {{objectKey(3, 1), "one"}, {"odd", "not an object"}, {objectKey(3, 2), "two"}});
    ObjectQueue q(spool.root().c_str(), "qv_reservation_store", kRW, 0660, nullptr);
    Seen seen;
    EXPECT_LT(q.scan_old_spool("reservation_queue", noteOld, &seen), 0);
    EXPECT_EQ(2u, seen.order.size());

    writeOldSpool(spool.path("fair_share_queue"), {{objectKey(4, 1), "a"}, {objectKey(4, 2), "b"}});
    Seen refusing;
    refusing.refuseId = 1;
    EXPECT_LT(q.scan_old_spool("fair_share_queue", noteOld, &refusing), 0);
    // Id 1 is refused, yet id 2 is still offered, so both are noted.
    EXPECT_EQ(2u, refusing.order.size());

    ObjectQueue none(spool.root().c_str(), "qv_other_store", kRW, 0660, nullptr);
    // The ".pag" file exists, so the quick answer of 0 for a missing store does not apply and the
    // failure to open it must show.
    writeFile(spool.path("broken.pag"), "not a dbm file");
    EXPECT_LT(none.scan_old_spool("broken", noteOld, &seen), 0);
}

} // namespace
