// The object store's contract: latest payload per key in ascending id,
// identifiers that never repeat, the file's mode, name and lock, read-only
// use, group commit and compaction, recovery from torn and damaged files, the
// file's exact bytes and the open's read reused by the first scan.
#include "util/ObjectQueue.h"

#include "StoreTestSupport.h"
#include "util/FaultInjectionFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const int kRW = O_RDWR | O_CREAT;   // the daemon's flags, 66

// Shared by the tests in this process, and names pile up in it, so a test that counts the calls
// has to clear it first. Each name is copied into a string, so the pointer handed to the callback
// need not stay valid.
std::vector<std::string> errorCalls;
void noteError(const char* function)
{
    errorCalls.push_back(function);
}

TEST(ObjectQueue, ScanGivesLatestPayloadOncePerKeyInAscendingId)
{
    // Declared before the queues, so it is destroyed after them and the directory outlives the
    // open store.
    ScratchDir spool;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_TRUE(q.isOpen());
        ASSERT_EQ(0, q.storeRecord(1, 30, "thirty", 6));
        ASSERT_EQ(0, q.storeRecord(1, 2, "two", 3));
        ASSERT_EQ(0, q.storeRecord(2, 2, "step of two", 11));
        ASSERT_EQ(0, q.storeRecord(1, 7, "seven", 5));
        // This replaces only the payload of kind 1, id 2. Kind 2 with the same id is a key of its
        // own and keeps "step of two".
        ASSERT_EQ(0, q.storeRecord(1, 2, "two again", 9));
        ASSERT_EQ(0, q.terminateRecord(1, 7));
        // A negative id and a payload of length 0 are both valid. An empty payload is still a live
        // record, unlike a terminated one.
        ASSERT_EQ(0, q.storeRecord(1, -4, "", 0));
    }
    // A second queue on the same file, so what the scan returns has to come from disk and not from
    // the memory of the queue that wrote it.
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    std::vector<std::pair<int, int>> order;
    // The pair is noted as (id, kind), the order in which the scan sorts. The callback has no
    // captures, so the vector travels through arg.
    auto note = [](int kind, int id, const char*, size_t, void* arg) {
        static_cast<std::vector<std::pair<int, int>>*>(arg)->push_back(std::make_pair(id, kind));
        return 0;
    };
    // Five keys were written, (1,30), (1,2), (2,2), (1,7) and (1,-4), and terminating (1,7) leaves
    // four.
    EXPECT_EQ(4, q.scanRecords(note, &order));
    // Ids compare as signed numbers, so -4 comes before 2, and records of one id come in ascending
    // kind.
    std::vector<std::pair<int, int>> expected = {{-4, 1}, {2, 1}, {2, 2}, {30, 1}};
    EXPECT_EQ(expected, order);
    Records r;
    EXPECT_EQ(4, scanAll(q, r));
    EXPECT_EQ("two again", r[std::make_pair(1, 2)]);
    EXPECT_EQ("", r[std::make_pair(1, -4)]);
    EXPECT_EQ(0, q.damagedRecords());
    EXPECT_FALSE(q.tornTailDropped());
}

TEST(ObjectQueue, NextIdsNeverRepeatAcrossReopenAndNeverGoDown)
{
    ScratchDir spool;
    int last = 0;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        q.setNextIDKey("QvObject.Job.next");
        EXPECT_EQ(1, q.getNextID());
        EXPECT_EQ(2, q.getNextID());
        // A value below the last number handed out succeeds but changes nothing. After 1 and 2,
        // neither -3 nor 1 moves the counter, so the next number is 3.
        EXPECT_EQ(0, q.setNextID(-3));   // the migration's count - 1 with no old jobs
        EXPECT_EQ(0, q.setNextID(1));
        EXPECT_EQ(3, q.getNextID());
        // The argument counts as the last number used, so the next one handed out is 501.
        EXPECT_EQ(0, q.setNextID(500));   // beyond the reserved block
        last = q.getNextID();
        EXPECT_EQ(501, last);
    }
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        int next = q.getNextID();
        // Only "greater" is required, not 502: a reopen may skip numbers but must not give one out
        // twice.
        EXPECT_GT(next, last);
        last = next;
        // Compaction writes the file anew, so the counter has to be carried across. The third open
        // checks that it was.
        EXPECT_EQ(0, q.compact());
    }
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    EXPECT_GT(q.getNextID(), last);
    // The key was set only on the first queue. Finding it here shows that the name is kept in the
    // file through two reopens and a compaction.
    std::string bytes = readFile(spool.path("qv_store"));
    EXPECT_NE(std::string::npos, bytes.find("QvObject.Job.next"));
}

TEST(ObjectQueue, FileIsCreatedWithItsModeWhateverTheUmaskAndNeverNamedJob)
{
    ScratchDir spool;
    // With this mask a plain open with mode 0660 would give 0600, so the store has to set the mode
    // itself. The umask belongs to the whole process and is put back as soon as the file exists.
    mode_t old = umask(077);
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        EXPECT_TRUE(q.isOpen());
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(spool.path("qv_store").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);

    // Two names that begin with "job", an empty one and one with a path separator. Each leaves the
    // queue closed, and every call on it then returns -1.
    for (const char* bad : {"job_store", "jobs", "", "a/b"}) {
        ObjectQueue q(spool.root().c_str(), bad, kRW, 0660, noteError);
        EXPECT_FALSE(q.isOpen()) << bad;
        // The null callback is never reached, because a closed store fails before there is a
        // record to deliver.
        EXPECT_EQ(-1, q.scanRecords(nullptr, nullptr)) << bad;
        EXPECT_EQ(-1, q.storeRecord(1, 1, "x", 1)) << bad;
        EXPECT_EQ(-1, q.getNextID()) << bad;
    }
}

TEST(ObjectQueue, MissingStoreWithoutCreateFailsAtScanAndCallsBack)
{
    ScratchDir spool;
    // Earlier tests use the same callback, so their calls must not count towards the single one
    // expected here.
    errorCalls.clear();
    ObjectQueue q(spool.root().c_str(), "qv_store", O_RDONLY, 0660, noteError);
    EXPECT_EQ(-1, q.scanRecords(nullptr, nullptr));
    // Construction and scan together report the failure once, under the name of the call that
    // failed.
    ASSERT_EQ(1u, errorCalls.size());
    EXPECT_EQ("open", errorCalls[0]);
}

// fcntl locks belong to the process, so the second opener is a child.
int openInChild(const std::string& dir, int flags)
{
    // The child does not inherit the parent's fcntl locks, so its open competes with them as a
    // separate process would.
    pid_t pid = fork();
    if (pid == 0) {
        ObjectQueue q(dir.c_str(), "qv_store", flags, 0660, nullptr);
        // _exit ends the child without running destructors or exit handlers copied from the test
        // process. The kernel closes its descriptor, which also frees any lock it got. Exit code 0
        // means the store opened, 1 that it was refused.
        _exit(q.isOpen() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ObjectQueue, TwoProcessesNeverWriteOneStore)
{
    ScratchDir spool;
    {
        ObjectQueue writer(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_TRUE(writer.isOpen());
        EXPECT_EQ(1, openInChild(spool.root(), kRW));
        // A writer shuts out readers too, not only other writers.
        EXPECT_EQ(1, openInChild(spool.root(), O_RDONLY));
    }
    // The writer went out of scope above, and its lock went with it.
    EXPECT_EQ(0, openInChild(spool.root(), kRW));
    // Readers share.
    ObjectQueue reader(spool.root().c_str(), "qv_store", O_RDONLY, 0660, noteError);
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(0, openInChild(spool.root(), O_RDONLY));
    EXPECT_EQ(1, openInChild(spool.root(), kRW));
}

TEST(ObjectQueue, ReadOnlyOpenReadsButChangesNothing)
{
    ScratchDir spool;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_EQ(0, q.storeRecord(1, 1, "one", 3));
    }
    // Taken before the read-only open, so the comparison at the end covers the open, the scan and
    // all the refused calls.
    std::string before = readFile(spool.path("qv_store"));
    ObjectQueue q(spool.root().c_str(), "qv_store", O_RDONLY, 0660, noteError);
    Records r;
    EXPECT_EQ(1, scanAll(q, r));
    EXPECT_EQ(-1, q.storeRecord(1, 2, "two", 3));
    EXPECT_EQ(-1, q.terminateRecord(1, 1));
    // Handing out a number is refused as well: a reader cannot record it in the file, so a later
    // open could give it out again.
    EXPECT_EQ(-1, q.getNextID());
    EXPECT_EQ(-1, q.compact());
    EXPECT_EQ(before, readFile(spool.path("qv_store")));
}

TEST(ObjectQueue, ConcurrentWritersAllLandAndIdsAreUnique)
{
    ScratchDir spool;
    const int kThreads = 16, kEach = 40;
    // Sized in advance so that the threads never grow it. Thread t writes only the slots from t *
    // 40 to t * 40 + 39, so the vector needs no lock.
    std::vector<int> ids(kThreads * kEach, 0);
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t]() {
                for (int i = 0; i < kEach; i++) {
                    int id = q.getNextID();
                    ids[t * kEach + i] = id;
                    std::string payload = "payload " + std::to_string(id);
                    EXPECT_EQ(0, q.storeRecord(1, id, payload.data(), payload.size()));
                    // True for 10 of every 40 values of i, so 160 of the 640 records are
                    // terminated.
                    if (i % 4 == 0) {
                        EXPECT_EQ(0, q.terminateRecord(1, id));
                    }
                }
            });
        for (auto& th : threads)
            th.join();
    }
    std::sort(ids.begin(), ids.end());
    // Equal ids are neighbours once sorted, so finding no adjacent pair proves that all 640
    // differ.
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
    // The front is the smallest id, so this also catches a -1 from a failed getNextID.
    EXPECT_GT(ids.front(), 0);
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    Records r;
    // 640 * 3 / 4 = 480 records are left. The loop below then checks that each payload still
    // belongs to its own id.
    EXPECT_EQ(kThreads * kEach * 3 / 4, scanAll(q, r));
    for (auto& entry : r)
        EXPECT_EQ("payload " + std::to_string(entry.first.second), entry.second);
}

TEST(ObjectQueue, CompactionKeepsLiveRecordsAndShrinksTheFile)
{
    ScratchDir spool;
    std::string big(1000, 'x');
    {
        // 20 rounds over 20 ids write 400 payloads of 1000 bytes, about 400 KB. Only the last
        // round is current, and terminating ids 1 to 10 leaves ten payloads, about 10 KB, well
        // under the tenth that is asked for below.
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        for (int round = 0; round < 20; round++)
            for (int id = 1; id <= 20; id++)
                ASSERT_EQ(0, q.storeRecord(1, id, big.data(), big.size()));
        for (int id = 1; id <= 10; id++)
            ASSERT_EQ(0, q.terminateRecord(1, id));
        // Uses up one number so that there is a counter for compaction to keep. The last check of
        // the test expects the next number to be above 1.
        q.getNextID();
        size_t before = readFile(spool.path("qv_store")).size();
        ASSERT_EQ(0, q.compact());
        EXPECT_LT(readFile(spool.path("qv_store")).size(), before / 10);
        // Still writable after the switch to the new file.
        ASSERT_EQ(0, q.storeRecord(1, 99, "late", 4));
    }
    struct stat st;
    ASSERT_EQ(0, stat(spool.path("qv_store").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    // Compaction must not leave its temporary file behind.
    EXPECT_NE(0, access(spool.path("qv_store.new").c_str(), F_OK));
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    Records r;
    // Ids 11 to 20 survive, and the late record makes eleven.
    EXPECT_EQ(11, scanAll(q, r));
    EXPECT_EQ("late", r[std::make_pair(1, 99)]);
    EXPECT_EQ(big, r[std::make_pair(1, 20)]);
    EXPECT_GT(q.getNextID(), 1);
}

// Writes three records and returns the file's bytes with the offsets at
// which each record ends.
std::string threeRecordStore(const ScratchDir& spool, std::vector<size_t>& ends)
{
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    ends.clear();
    const char* payloads[] = {"first record", "second record", "third record"};
    for (int i = 0; i < 3; i++) {
        q.storeRecord(1, i + 1, payloads[i], strlen(payloads[i]));
        // Read while the queue is still open, so each record must be in the file by the time
        // storeRecord returns. With a 16-byte file header and 24 bytes around each payload, the
        // ends are 52, 89 and 125.
        ends.push_back(readFile(spool.path("qv_store")).size());
    }
    return readFile(spool.path("qv_store"));
}

TEST(ObjectQueue, TornLastRecordIsDroppedAtEveryCutAndAppendsFollowWholeRecords)
{
    ScratchDir spool;
    std::vector<size_t> ends;
    std::string whole = threeRecordStore(spool, ends);
    // The cuts run from 90 to 124. A cut at 89 would leave two whole records and no torn tail, and
    // one at 125 would cut nothing.
    for (size_t cut = ends[1] + 1; cut < ends[2]; cut++) {
        writeFile(spool.path("qv_store"), whole.substr(0, cut));
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
            Records r;
            ASSERT_EQ(2, scanAll(q, r)) << "cut at " << cut;
            EXPECT_TRUE(q.tornTailDropped());
            EXPECT_EQ(0, q.damagedRecords());
            // The new record has to start where the second one ends. If the torn bytes stayed in
            // front of it, the reopen below would not find three records and a clean tail.
            ASSERT_EQ(0, q.storeRecord(1, 4, "after", 5));
        }
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        Records r;
        EXPECT_EQ(3, scanAll(q, r)) << "cut at " << cut;
        EXPECT_EQ("after", r[std::make_pair(1, 4)]);
        EXPECT_FALSE(q.tornTailDropped());
    }
}

TEST(ObjectQueue, DamagedMiddleRecordIsSkippedAndTheRestRead)
{
    ScratchDir spool;
    std::vector<size_t> ends;
    std::string whole = threeRecordStore(spool, ends);
    struct Case {
        const char* what;
        // Offsets into the second record: magic at 0, length at 4, checksum at 8 and the body from
        // 12. Offset 20 lies in the body the checksum covers, on the first byte of the id.
        size_t at;
    } cases[] = {
        {"magic", ends[0]},
        {"length", ends[0] + 4},
        {"checksum", ends[0] + 8},
        {"payload", ends[0] + 20},
    };
    for (const Case& c : cases) {
        std::string bytes = whole;
        // Xor with a nonzero value always changes the byte, so no case can leave the file intact
        // by chance.
        bytes[c.at] ^= 0x5a;
        writeFile(spool.path("qv_store"), bytes);
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        Records r;
        EXPECT_EQ(2, scanAll(q, r)) << c.what;
        EXPECT_EQ(1, q.damagedRecords()) << c.what;
        // The length case is the hard one. The body length 25 becomes 67, which would run from
        // byte 64 to 131 in a file of 125 bytes. That looks like a torn tail, but a whole record
        // follows, so it has to count as damage and the third record must still be found.
        EXPECT_FALSE(q.tornTailDropped()) << c.what;
        // Checked with count, since operator[] would insert the key it looks up.
        EXPECT_EQ(0u, r.count(std::make_pair(1, 2))) << c.what;
        EXPECT_EQ("third record", r[std::make_pair(1, 3)]) << c.what;
    }
}

TEST(ObjectQueue, ForeignFileIsNotTakenForAStore)
{
    ScratchDir spool;
    writeFile(spool.path("qv_store"), "this is not a store file at all");
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    EXPECT_EQ(-1, q.scanRecords(nullptr, nullptr));
    // The open had write access and the create flag, yet the foreign bytes must stay as they were.
    EXPECT_EQ("this is not a store file at all", readFile(spool.path("qv_store")));
}

// A whole (kind 0) and its parts (kinds 1, 2) of one id: a part is written
// only beside its whole, a whole written anew drops its parts (an update only
// while it is there), and removing the id drops them all, each in one record. The state after every step is
// the same in the running store, after a reopen and after a compaction
// (which must not let a replacing record drop parts written after it).
TEST(ObjectQueue, WholesAndPartsChangeTogether)
{
    enum Op { kPut, kReplace, kUpdate, kPart, kRemove };
    struct Step {
        Op op;
        int kind, id;
        const char* payload;
        // 0 when the change was made, 1 when a part or an update was declined because its whole is
        // not there. A declined step leaves the expected state as it was.
        int rc;
        const char* expected;   // "kind:id=payload" of every record, in scan order
    } steps[] = {
        {kPart, 1, 5, "early step", 1, ""},
        {kReplace, 0, 5, "job v1", 0, "0:5=job v1"},
        {kPart, 1, 5, "step a", 0, "0:5=job v1 1:5=step a"},
        {kPart, 2, 5, "step b", 0, "0:5=job v1 1:5=step a 2:5=step b"},
        {kReplace, 0, 6, "other job", 0, "0:5=job v1 1:5=step a 2:5=step b 0:6=other job"},
        {kPart, 1, 6, "other step", 0, "0:5=job v1 1:5=step a 2:5=step b 0:6=other job 1:6=other step"},
        {kReplace, 0, 5, "job v2", 0, "0:5=job v2 0:6=other job 1:6=other step"},
        {kPart, 2, 5, "step b2", 0, "0:5=job v2 2:5=step b2 0:6=other job 1:6=other step"},
        {kReplace, 1, 6, "replacing part", 0, "0:5=job v2 2:5=step b2 1:6=replacing part"},
        {kPut, 0, 6, "put after", 0, "0:5=job v2 2:5=step b2 0:6=put after 1:6=replacing part"},
        {kRemove, 0, 5, nullptr, 0, "0:6=put after 1:6=replacing part"},
        {kPart, 1, 5, "late step", 1, "0:6=put after 1:6=replacing part"},
        {kReplace, 0, 5, "job v3", 0, "0:5=job v3 0:6=put after 1:6=replacing part"},
        {kPart, 1, 5, "step c", 0, "0:5=job v3 1:5=step c 0:6=put after 1:6=replacing part"},
        {kUpdate, 0, 5, "job v4", 0, "0:5=job v4 0:6=put after 1:6=replacing part"},
        {kRemove, 0, 5, nullptr, 0, "0:6=put after 1:6=replacing part"},
        {kUpdate, 0, 5, "late job", 1, "0:6=put after 1:6=replacing part"},
    };
    // Writes the records in scan order into one string, so a single comparison covers keys,
    // payloads and order.
    auto dump = [](ObjectQueue& q) {
        std::string out;
        auto note = [](int kind, int id, const char* data, size_t length, void* arg) {
            std::string* o = static_cast<std::string*>(arg);
            if (!o->empty())
                *o += " ";
            *o += std::to_string(kind) + ":" + std::to_string(id) + "=" + std::string(data, length);
            return 0;
        };
        EXPECT_GE(q.scanRecords(note, &out), 0);
        return out;
    };
    ScratchDir spool;
    int n = 0;
    // Every step works on the file the previous one left, and that file has been compacted. The
    // rows therefore depend on their order and cannot be moved or run alone.
    for (const Step& s : steps) {
        std::string where = "step " + std::to_string(++n);
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
            // kReplace drops every other record of the id, whatever its kind: replacing kind 1 of
            // id 6 also removes its kind 0. kPut leaves the others alone. The 0 passed to
            // storePart is the kind of the whole that must exist, and terminateRecords takes only
            // the id.
            int rc = s.op == kPut       ? q.storeRecord(s.kind, s.id, s.payload, strlen(s.payload))
                     : s.op == kReplace ? q.replaceRecords(s.kind, s.id, s.payload, strlen(s.payload))
                     : s.op == kUpdate  ? q.replaceIfPresent(s.kind, s.id, s.payload, strlen(s.payload))
                     : s.op == kPart    ? q.storePart(s.kind, s.id, 0, s.payload, strlen(s.payload))
                                        : q.terminateRecords(s.id);
            EXPECT_EQ(s.rc, rc) << where;
            EXPECT_EQ(s.expected, dump(q)) << where;
            // The lookup by key must agree with the scan. After a removal or a declined step the
            // key of that step has to be absent.
            EXPECT_EQ(s.op != kRemove && s.rc == 0, q.hasRecord(s.kind, s.id)) << where;
            EXPECT_EQ(0, q.damagedRecords()) << where;
        }
        {
            // The first scan checks that replaying the file gives the same state. The compaction
            // then rewrites it for the third open to check.
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
            EXPECT_EQ(s.expected, dump(q)) << where << ", reopened";
            ASSERT_EQ(0, q.compact()) << where;
        }
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        EXPECT_EQ(s.expected, dump(q)) << where << ", compacted";
    }
}

} // namespace

namespace {

// A compacted store of `count` numbered records: its bytes end with the one
// next-identifier record that compaction writes.
std::string compactedNumberedStore(const ScratchDir& spool, int count)
{
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    for (int i = 0; i < count; i++) {
        int id = q.getNextID();
        std::string payload = "job " + std::to_string(id);
        q.storeRecord(1, id, payload.data(), payload.size());
        // Two kinds share each id, so 12 numbers give 24 records.
        q.storeRecord(2, id, "step", 4);
    }
    q.compact();
    return readFile(spool.path("qv_store"));
}

int highestId(const Records& r)
{
    // An empty store gives 0, so the next number must then be at least 1.
    int highest = 0;
    // The map sorts by kind before id, so its last entry need not hold the highest id and all of
    // them are looked at.
    for (auto& entry : r)
        highest = std::max(highest, entry.first.second);
    return highest;
}

}  // namespace

// Whatever is lost of a cut or damaged store, the next number is above
// every number a record that survived carries.
TEST(ObjectQueue, NextIdStaysAboveEveryStoredIdAtEveryCutAndEveryFlippedByte)
{
    ScratchDir spool;
    const std::string whole = compactedNumberedStore(spool, 12);
    struct Damage {
        const char* what;
        // A plain function pointer is enough because neither lambda captures anything.
        std::string (*apply)(const std::string&, size_t);
    } damages[] = {
        {"cut", [](const std::string& b, size_t at) { return b.substr(0, at); }},
        {"flipped", [](const std::string& b, size_t at) {
             std::string out = b;
             out[at] ^= 0x10;
             return out;
         }},
    };
    for (const Damage& d : damages) {
        for (size_t at = 0; at < whole.size(); at++) {
            // The damaged bytes are written afresh for each position, since opening the store and
            // taking a number may change the file.
            writeFile(spool.path("qv_store"), d.apply(whole, at));
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
            Records r;
            if (scanAll(q, r) < 0)
                continue;   // the file header itself: no store to number
            int next = q.getNextID();
            // A cut inside the final counter record, for example, loses the counter but leaves all
            // 24 records. The highest id is 12, so the next number must be at least 13, which only
            // the records themselves can tell.
            EXPECT_GT(next, highestId(r)) << d.what << " at byte " << at << " of " << whole.size();
        }
    }
}

// Files written before stay readable only if every byte, checksums
// included, comes out as before: CRC-32 (reflected 0xedb88320, initial and
// final xor 0xffffffff), whose value for "123456789" is 0xcbf43926.
TEST(ObjectQueue, FileBytesOfAKnownRecordAreUnchanged)
{
    ScratchDir spool;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_EQ(0, q.storeRecord(7, 42, "123456789", 9));
    }
    // 49 bytes: a 16-byte file header, 12 bytes of record header and a body of 21. The body is
    // three little-endian 32-bit words, the last two being kind 7 and id 42, followed by the nine
    // payload bytes.
    const unsigned char expected[] = {
        'Q', 'V', 'S', 'T', 'O', 'R', 'E', '1', 0x01, 0x00, 0x00, 0x00,
        0x09, 0xaf, 0x02, 0x0e,                           // CRC-32 of the 12 bytes before
        0x4b, 0x52, 0x53, 0x71, 0x15, 0x00, 0x00, 0x00,   // record magic, body length 21
        0x05, 0x3a, 0x90, 0x5a,                           // CRC-32 of the body
        0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00,
        '1', '2', '3', '4', '5', '6', '7', '8', '9',
    };
    // The length is given explicitly because the bytes contain zeros, at which a C string would
    // end.
    EXPECT_EQ(std::string((const char*)expected, sizeof expected), readFile(spool.path("qv_store")));

    // A record that carries the checksum of a known body is read back; the
    // same record with its checksum one off is not.
    std::string header((const char*)expected, 16);
    // The whole record, with its magic, length and checksum, not just the part the checksum
    // covers.
    std::string body((const char*)expected + 16, sizeof expected - 16);
    std::string wrong = body;
    // Byte 8 is the first byte of the record's checksum, which changes from 0x05 to 0x04.
    wrong[8] ^= 0x01;
    // The wrong copy stands between two good ones, so it counts as damage and not as a torn tail.
    // Both good copies have the same key, so the scan gives one record.
    writeFile(spool.path("qv_store"), header + body + wrong + body);
    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    Records r;
    EXPECT_EQ(1, scanAll(q, r));
    EXPECT_EQ("123456789", r[std::make_pair(7, 42)]);
    EXPECT_EQ(1, q.damagedRecords());
}

// The first scan after the open uses the bytes the open read (no second read
// of the file); any change in between, and every later scan, reads it anew.
TEST(ObjectQueue, FirstScanUsesTheOpensReadAndLaterOnesSeeEveryChange)
{
    ScratchDir spool;
    // No fault is set here; it serves to count the reads. It is declared before the queues that
    // hold its address, so it outlives them.
    FaultInjectionFiles files;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        ASSERT_EQ(0, q.storeRecord(1, 1, "one", 3));
        ASSERT_EQ(0, q.storeRecord(1, 2, "two", 3));
    }
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        // Taken after the constructor, so the open's own reads are already in the count and only
        // those of the scan could raise it.
        int64_t readsAfterOpen = files.counts().reads;
        Records r;
        EXPECT_EQ(2, scanAll(q, r));
        EXPECT_EQ(readsAfterOpen, files.counts().reads);
        EXPECT_EQ("two", r[std::make_pair(1, 2)]);
        // From here the bytes kept from the open are out of date, and a scan that still used them
        // would give two records instead of three.
        ASSERT_EQ(0, q.storeRecord(1, 3, "three", 5));
        EXPECT_EQ(3, scanAll(q, r));
        EXPECT_GT(files.counts().reads, readsAfterOpen);
        EXPECT_EQ("three", r[std::make_pair(1, 3)]);
    }
    struct Change {
        const char* what;
        // Makes one change between the open and the first scan, the moment at which the kept bytes
        // could be used wrongly. The storePart case names kind 1 as the whole, so a whole need not
        // be kind 0.
        std::function<int(ObjectQueue&)> make;
        Records expected;
    } changes[] = {
        {"put", [](ObjectQueue& q) { return q.storeRecord(1, 4, "four", 4); },
         {{{1, 1}, "one"}, {{1, 2}, "two"}, {{1, 3}, "three"}, {{1, 4}, "four"}}},
        {"replace", [](ObjectQueue& q) { return q.replaceRecords(1, 2, "TWO", 3); },
         {{{1, 1}, "one"}, {{1, 2}, "TWO"}, {{1, 3}, "three"}}},
        {"terminate", [](ObjectQueue& q) { return q.terminateRecord(1, 1); },
         {{{1, 2}, "two"}, {{1, 3}, "three"}}},
        {"terminate id", [](ObjectQueue& q) { return q.terminateRecords(3); },
         {{{1, 1}, "one"}, {{1, 2}, "two"}}},
        {"part", [](ObjectQueue& q) { return q.storePart(2, 1, 1, "part", 4); },
         {{{1, 1}, "one"}, {{2, 1}, "part"}, {{1, 2}, "two"}, {{1, 3}, "three"}}},
        {"compaction", [](ObjectQueue& q) { return q.compact(); },
         {{{1, 1}, "one"}, {{1, 2}, "two"}, {{1, 3}, "three"}}},
    };
    // Holds the records 1, 2 and 3 of kind 1, the starting point from which every expected map is
    // worked out.
    std::string saved = readFile(spool.path("qv_store"));
    for (const Change& c : changes) {
        // Restored before the queue opens, so that the open reads these bytes and no change
        // carries over into the next case.
        writeFile(spool.path("qv_store"), saved);
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        ASSERT_EQ(0, c.make(q)) << c.what;
        Records r;
        EXPECT_EQ((int)c.expected.size(), scanAll(q, r)) << c.what;
        EXPECT_EQ(c.expected, r) << c.what;
        // Scanned twice, because the first scan after a change and the later ones must both show
        // the new state.
        EXPECT_EQ(c.expected.size(), (size_t)scanAll(q, r)) << c.what;
        EXPECT_EQ(c.expected, r) << c.what;
    }
}
