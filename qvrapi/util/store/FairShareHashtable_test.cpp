/*
 * Checks the hashtable against an in-memory store, captured debug output, lock records and
 * hand-built wire bytes. MemoryStore notes the calls the table makes and can be told to fail,
 * CapturedLog collects printed lines, and put fills tables without leaving a reference behind, so
 * a count of 1 on such an entry means the table alone holds it. Tests give the table the address
 * of their store pointer, which lets them attach or remove the store later. The coding tests build
 * records word by word and compare encoded output after its four-byte record mark.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/DefaultCapture.h"
#include "fwork/QvStream.h"
#include "thread/LockTrace.h"
#include "util/FairShareData.h"
#include "util/FairShareHashtable.h"
#include "util/FairShareStore.h"

namespace {

// A store kept in memory in place of the spool store (FairShareQueue), so
// that a test can see which writes and reads the table makes and fail them:
// it records each call and keeps a copy of each entry by name.
class MemoryStore : public FairShareStore {
public:
    // A plain copy of the values at the time of the write, so later merges in the table do not
    // show here until it writes again.
    struct Saved {
        std::string name;
        double cpu;
        long long stamp;
    };
    int store(FairShareData& d) override { return save("store", d); }
    int update(FairShareData& d) override { return save("update", d); }
    // Records the call and erases the copy even when it reports failure, so a test of a failing
    // removal should look at the calls, not at the saved entries.
    int terminate(FairShareData& d) override {
        calls.push_back("terminate " + std::string(d.name().c_str()));
        saved.erase(d.name().c_str());
        return failing == d.name().c_str() ? -1 : 0;
    }
    // Returns the number of entries handed over, or -1 when unreadable is set, in which case the
    // callback is not run.
    int scan(ScanFcn fn, void* arg) override {
        calls.push_back("scan");
        if (unreadable) return -1;
        int n = 0;
        for (const auto& kv : saved) {
            FairShareData* d = new FairShareData(kv.second.name.c_str(), FairShareData::FAIRSHARE_USER,
                                                 kv.second.cpu, kv.second.stamp);
            // This reference passes to the callback, which has to release it; scan does not touch
            // the object again.
            d->get_ref("scan");
            fn(d, arg);
            n++;
        }
        return n;
    }

    std::vector<std::string> calls;
    std::map<std::string, Saved> saved;
    std::string failing;  // writes of this entry fail
    bool unreadable = false;

private:
    int save(const char* what, FairShareData& d) {
        // Noted before the failure check, so calls counts attempts, including those that fail.
        calls.push_back(std::string(what) + " " + d.name().c_str());
        // A failed write leaves any earlier saved copy as it was.
        if (failing == d.name().c_str()) return -1;
        saved[d.name().c_str()] = Saved{d.name().c_str(), d.cpu(), d.timeStamp()};
        return 0;
    }
};

// Makes a capturing printer with `flags` the default for its lifetime.
class CapturedLog {
public:
    // Only messages whose flags are passed here are expected in the capture, so each test picks
    // the flags for the lines it compares.
    explicit CapturedLog(DebugFlags flags) : capture(new CaptureObj) {
        pointCatalogsAtBuildTree();
        QvPrinter* printer = new QvPrinter(capture, flags);
        printer->catalog("quivr.cat", "qvtest", 0);
        Printer::setDefPrinter(printer);
    }
    // Resets the default printer, so messages from objects that outlive this one are not captured.
    ~CapturedLog() { Printer::setDefPrinter(nullptr); }
    CaptureObj& log() { return *capture; }

private:
    CaptureObj* capture;  // owned by the printer
};

// Puts an entry the test holds no reference on into a table.
void put(FairShareHashtable& t, const char* name, double cpu, long long stamp) {
    FairShareData* d = new FairShareData(name, FairShareData::FAIRSHARE_USER, cpu, stamp);
    // Held across do_insert, because the table takes a reference only if it keeps the object and
    // takes none when it merges.
    d->get_ref("test");
    t.do_insert(d, "test");
    // After this, the table's reference is the only one on an inserted entry.
    d->rel_ref("test");
}

struct Entry {
    std::string name;
    double cpu;
    long long stamp;
    // Compares doubles exactly; the tests use amounts such as 2.5 and 12.5 that binary floating
    // point holds without rounding.
    bool operator==(const Entry& o) const { return name == o.name && cpu == o.cpu && stamp == o.stamp; }
};

// Names missing from the table are left out of the result, so a comparison with the expected map
// fails on a missing entry as well as on a wrong value.
std::map<std::string, Entry> contents(FairShareHashtable& t, const std::vector<std::string>& names) {
    std::map<std::string, Entry> out;
    for (const std::string& n : names)
        if (FairShareData* d = t.do_find(n.c_str())) out[n] = Entry{d->name().c_str(), d->cpu(), d->timeStamp()};
    return out;
}

TEST(FairShareHashtableTest, Construction) {
    CapturedLog log(D_ALWAYS | D_FAIRSHARE);
    {
        FairShareHashtable named("globalScheddFairShareHashtable");
        FairShareHashtable unnamed(nullptr);
        EXPECT_STREQ("globalScheddFairShareHashtable", named.fshName().c_str());
        EXPECT_STREQ("NewTable", unnamed.fshName().c_str());
        // A value of 1 means the lock is free.
        EXPECT_EQ(1, named.lockValue());
        EXPECT_EQ(1, named.getLock().value());
        EXPECT_FALSE(named.waitToBeSent());
        EXPECT_EQ(nullptr, named.currentStore());
        EXPECT_EQ(0, named.size());
    }
    std::vector<std::string> lines = log.log().taken();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("FAIRSHARE: FairShareHashtable globalScheddFairShareHashtable has been created.\n", lines[0]);
    EXPECT_EQ("FAIRSHARE: FairShareHashtable NewTable has been created.\n", lines[1]);
}

TEST(FairShareHashtableTest, WaitToBeSentTracesChangesOnly) {
    CapturedLog log(D_ALWAYS | D_FAIRSHARE);
    FairShareHashtable t("fs");
    log.log().taken();
    t.waitToBeSent(false);
    t.waitToBeSent(true);
    t.waitToBeSent(true);
    EXPECT_TRUE(t.waitToBeSent());
    t.waitToBeSent(false);
    EXPECT_FALSE(t.waitToBeSent());
    std::vector<std::string> lines = log.log().taken();
    // The creation line is expected although taken was already called above, so that call does not
    // empty the log.
    std::vector<std::string> expected = {
        "FAIRSHARE: FairShareHashtable fs has been created.\n",
        "FAIRSHARE: wait_to_be_sent is set to true in fs\n",
        "FAIRSHARE: wait_to_be_sent is set to false in fs\n",
    };
    EXPECT_EQ(expected, lines);
}

// Visitor for visitLockRecords; out is the vector that collects the copies.
void keepRecord(const LOCK_RECORD& r, void* out) {
    static_cast<std::vector<LOCK_RECORD>*>(out)->push_back(r);
}

// The lock traces and records, with a label and without one (the function's
// own signature then).
TEST(FairShareHashtableTest, LockTraces) {
    // Both tables are built before the log and destroyed after it, so the locking done by their
    // destructors stays out of the captured lines.
    FairShareHashtable t("traced");
    FairShareHashtable other("other");
    CapturedLog log(D_ALWAYS | D_LOCK | D_LOCKLOG);
    // Drops records left by earlier locking, so the count below covers just the three calls that
    // follow.
    clearLockRecords();
    t.add(&other, "WmDaemon::completeStep");
    t.add(&other, nullptr);
    t.clear(nullptr);
    // Three lines for each call. The other table is empty and D_FAIRSHARE is not enabled, so add
    // contributes nothing beyond its lock messages.
    std::vector<std::string> expected = {
        "FAIRSHARE: WmDaemon::completeStep: Attempting to lock FairShareHashtable traced for write, value = 1\n",
        "FAIRSHARE: WmDaemon::completeStep: Got FairShareHashtable write lock, value = 0\n",
        "FAIRSHARE: WmDaemon::completeStep: Releasing lock on FairShareHashtable traced , value = 0\n",
        "FAIRSHARE: void FairShareHashtable::add(FairShareHashtable*, const char*): Attempting to lock "
        "FairShareHashtable traced for write, value = 1\n",
        "FAIRSHARE: void FairShareHashtable::add(FairShareHashtable*, const char*): Got FairShareHashtable "
        "write lock, value = 0\n",
        "FAIRSHARE: void FairShareHashtable::add(FairShareHashtable*, const char*): Releasing lock on "
        "FairShareHashtable traced , value = 0\n",
        "FAIRSHARE: void FairShareHashtable::clear(const char*): Attempting to lock FairShareHashtable traced "
        "for write, value = 1\n",
        "FAIRSHARE: void FairShareHashtable::clear(const char*): Got FairShareHashtable write lock, value = 0\n",
        "FAIRSHARE: void FairShareHashtable::clear(const char*): Releasing lock on FairShareHashtable traced , "
        "value = 0\n",
    };
    EXPECT_EQ(expected, log.log().taken());

    std::vector<LOCK_RECORD> records;
    visitLockRecords(keepRecord, &records);
    // Three calls with a request, a hold and a release each make 9 records.
    ASSERT_EQ(9u, records.size());
    const LockState states[] = {LOCK_REQUEST, LOCK_HOLD, LOCK_RELEASE};
    const int kinds[] = {1, 1, 2};
    // i % 3 picks the step within a call: record 4 is the hold of the second add, with state
    // LOCK_HOLD and type 1.
    for (size_t i = 0; i < records.size(); i++) {
        EXPECT_EQ(states[i % 3], records[i].state) << i;
        EXPECT_EQ(kinds[i % 3], records[i].type) << i;
        // Each record carries this table's lock id, which also shows that add does not lock the
        // other table.
        EXPECT_EQ(t.getLock().lockId(), records[i].lockid) << i;
        EXPECT_STREQ("Lock for FairShareHashtable traced", records[i].desc.c_str()) << i;
    }
    EXPECT_STREQ("WmDaemon::completeStep", records[0].func_name.c_str());
    // Record 3 is the first one of the second call, made with a null label.
    EXPECT_STREQ("void FairShareHashtable::add(FairShareHashtable*, const char*)", records[3].func_name.c_str());
}

// Names new to the table are copied in and stored; names present are merged
// and updated. The other table is left as it was.
TEST(FairShareHashtableTest, AddMergesAndStores) {
    // The store and the pointer to it are declared before the table, so they outlive it.
    MemoryStore memory;
    MemoryStore* store = &memory;
    FairShareHashtable global("global");
    // The table gets the address of the pointer, not its value, so changing store later in the
    // test changes what the table uses.
    global.fshQueue(&store);
    put(global, "USER_alice", 10.0, 100);
    put(global, "GROUP_staff", 5.0, 50);

    FairShareHashtable step("step");
    put(step, "USER_alice", 2.5, 200);
    put(step, "USER_bob", 3.0, 150);
    // Fetched before the addition, to compare its address and reference count afterwards.
    FairShareData* bob = step.do_find("USER_bob");

    global.add(&step, "test");
    const std::vector<std::string> names = {"USER_alice", "USER_bob", "GROUP_staff"};
    // Alice is in both tables: 10.0 plus 2.5 is 12.5, and the later of the stamps 100 and 200 is
    // 200. Bob is only in step and staff only in global, so their values are unchanged.
    std::map<std::string, Entry> expected = {
        {"USER_alice", {"USER_alice", 12.5, 200}},
        {"USER_bob", {"USER_bob", 3.0, 150}},
        {"GROUP_staff", {"GROUP_staff", 5.0, 50}},
    };
    EXPECT_EQ(expected, contents(global, names));
    EXPECT_NE(bob, global.do_find("USER_bob")) << "a copy, not the other table's object";
    EXPECT_EQ(1, bob->display_ref()) << "the other table's entries are not held twice";
    EXPECT_EQ(2, step.size());
    EXPECT_EQ(2.5, step.do_find("USER_alice")->cpu());

    // Sorted because the order in which the hashtable visits its entries is not part of what is
    // tested. The put calls leave no trace here, since do_insert does not write to the store.
    std::sort(memory.calls.begin(), memory.calls.end());
    EXPECT_EQ((std::vector<std::string>{"store USER_bob", "update USER_alice"}), memory.calls);
    EXPECT_EQ(12.5, memory.saved["USER_alice"].cpu);

    // An older stamp does not move the entry's back.
    FairShareHashtable late("late");
    put(late, "USER_alice", 1.0, 10);
    global.add(&late, nullptr);
    // 12.5 plus 1.0 is 13.5, while the stamp stays at 200 because 10 is older.
    EXPECT_EQ(13.5, global.do_find("USER_alice")->cpu());
    EXPECT_EQ(200, global.do_find("USER_alice")->timeStamp());

    // Adding a table to itself or a null table changes nothing.
    global.add(&global, "self");
    global.add(nullptr, "null");
    EXPECT_EQ(3, global.size());
    EXPECT_EQ(13.5, global.do_find("USER_alice")->cpu());

    // Without a store the entries change in memory only.
    store = nullptr;
    memory.calls.clear();
    global.add(&step, "no store");
    // 13.5 plus the 2.5 still in step gives 16.0.
    EXPECT_EQ(16.0, global.do_find("USER_alice")->cpu());
    EXPECT_TRUE(memory.calls.empty());
}

// clear releases the entries and leaves the store alone; clear_db removes
// them from the store as well.
TEST(FairShareHashtableTest, ClearAndClearDb) {
    MemoryStore memory;
    MemoryStore* store = &memory;
    FairShareHashtable t("t");
    t.fshQueue(&store);
    // The test keeps its own reference, so the object can still be examined after the table lets
    // go of it.
    FairShareData* held = new FairShareData("USER_held", FairShareData::FAIRSHARE_USER, 1.0, 1);
    held->get_ref("test");
    EXPECT_EQ(1, t.do_insert(held, "test"));
    EXPECT_EQ(2, held->display_ref());
    FairShareData* twin = new FairShareData("USER_held", FairShareData::FAIRSHARE_USER, 2.0, 5);
    twin->get_ref("test");
    EXPECT_EQ(0, t.do_insert(twin, "test")) << "merged into the entry present";
    // The count stays at 1 because a merge reads the values and takes no reference; the test must
    // release twin itself.
    EXPECT_EQ(1, twin->display_ref());
    twin->rel_ref("test");
    // The entry present changes in place, so held shows 1.0 plus 2.0.
    EXPECT_EQ(3.0, held->cpu());
    put(t, "USER_x", 1.0, 1);

    t.clear("test");
    EXPECT_EQ(0, t.size());
    EXPECT_EQ(1, held->display_ref()) << "the table's reference was released";
    EXPECT_TRUE(memory.calls.empty());

    // The same object goes back in, which again gives the table a reference that clear_db must
    // release.
    t.do_insert(held, "test");
    put(t, "USER_y", 1.0, 1);
    memory.failing = "USER_y";
    t.clear_db("test");
    EXPECT_EQ(0, t.size());
    // Sorted, as the order of removal follows the hashtable. Both names must appear although the
    // removal of one of them fails.
    std::sort(memory.calls.begin(), memory.calls.end());
    EXPECT_EQ((std::vector<std::string>{"terminate USER_held", "terminate USER_y"}), memory.calls)
        << "a failed removal does not stop the others";
    EXPECT_EQ(1, held->display_ref());
    held->rel_ref("test");
}

TEST(FairShareHashtableTest, DestructorClearsWithItsLabel) {
    MemoryStore memory;
    MemoryStore* store = &memory;
    // Created outside the inner scope, so its count can be read once the table is gone.
    FairShareData* held = new FairShareData("USER_held", FairShareData::FAIRSHARE_USER, 1.0, 1);
    held->get_ref("test");
    CapturedLog log(D_ALWAYS | D_LOCK);
    {
        FairShareHashtable t("doomed");
        t.fshQueue(&store);
        t.do_insert(held, "test");
    }
    EXPECT_EQ(1, held->display_ref());
    EXPECT_TRUE(memory.calls.empty()) << "the store keeps the entries";
    std::vector<std::string> lines = log.log().taken();
    // The request, the "Got" line and the release; the removal message needs D_FAIRSHARE, which is
    // not enabled here.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("FAIRSHARE: doomed Destructor: Attempting to lock FairShareHashtable doomed for write, value = 1\n",
              lines[0]);
    held->rel_ref("test");
}

// A thread that asks for the table's lock while clear_db_and_add runs gets
// it only after the addition: the clear and the addition are one hold. The
// store's removal call (made during the clear) starts that thread and waits
// until it is queued for the lock.
TEST(FairShareHashtableTest, ClearDbAndAddIsOneHold) {
    // Runs inside do_clear, while the main thread holds the table's lock, so the watcher it starts
    // has to queue.
    struct QueueingStore : MemoryStore {
        FairShareHashtable* table = nullptr;
        std::thread watcher;
        // Starts at -1, which no table size can be, so a watcher that did not run cannot pass for
        // one that saw an empty table.
        std::atomic<int> sizeSeen{-1};
        int terminate(FairShareData& d) override {
            // Starts the watcher on the first removal only; assigning to a std::thread that is
            // still joinable would end the program.
            if (!watcher.joinable()) {
                watcher = std::thread([this] {
                    table->lock("watcher");
                    sizeSeen = table->size();
                    table->unlock("watcher");
                });
                // The limit of 10 seconds lets the test go on to its checks instead of hanging if
                // the watcher does not queue.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (table->getLock().waiters() == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return MemoryStore::terminate(d);
        }
    };
    QueueingStore memory;
    QueueingStore* store = &memory;
    FairShareHashtable global("global");
    memory.table = &global;
    global.fshQueue(&store);
    put(global, "USER_a", 1.0, 1);
    FairShareHashtable received("received");
    put(received, "USER_b", 2.0, 2);
    put(received, "USER_c", 3.0, 3);

    global.clear_db_and_add(&received, "FairShareOrder");
    ASSERT_TRUE(memory.watcher.joinable());
    // Joined before the checks, so sizeSeen is final, and before memory is destroyed, as a
    // joinable std::thread must not be.
    memory.watcher.join();
    // The table held 1 entry before and holds 2 after; a lock released between the two steps could
    // have shown 0.
    EXPECT_EQ(2, memory.sizeSeen.load()) << "the watcher saw the table between the clear and the addition";
    EXPECT_EQ(2, global.size());
    EXPECT_EQ(2.0, global.do_find("USER_b")->cpu()) << "replaced, not summed";
    EXPECT_EQ(nullptr, global.do_find("USER_a"));
    EXPECT_EQ(0u, memory.saved.count("USER_a"));
    // The addition reaches the store within the same call: USER_a was removed from it and USER_c
    // written.
    EXPECT_EQ(1u, memory.saved.count("USER_c"));
}

TEST(FairShareHashtableTest, UpdateAll) {
    MemoryStore memory;
    MemoryStore* store = nullptr;
    FairShareHashtable t("t");
    put(t, "USER_a", 1.0, 1);
    put(t, "USER_b", 2.0, 2);
    put(t, "USER_c", 3.0, 3);
    // No pointer has been given to the table at all yet.
    EXPECT_EQ(-1, t.update_all("no store yet", 0));
    t.fshQueue(&store);
    // Now the table has the address, but the pointer found there is null; the result is the same
    // -1.
    EXPECT_EQ(-1, t.update_all("store pointer null", 0));

    store = &memory;  // the table follows the owner's pointer
    EXPECT_EQ(3, t.update_all("Schedd::reconfig", 0));
    // put writes nothing to the store, so all 3 saved entries come from update_all.
    EXPECT_EQ(3u, memory.saved.size());

    // With the lock held by the caller.
    t.lock("caller");
    memory.failing = "USER_b";
    memory.calls.clear();
    // The 1 says that the lock is already held. One of the three writes fails, which turns the
    // result into -1 instead of 2.
    EXPECT_EQ(-1, t.update_all("caller", 1));
    t.unlock("caller");
    EXPECT_EQ(3u, memory.calls.size()) << "the other entries are still written";
    // Back to 1 after the caller's single unlock; a release by update_all as well would have
    // raised the semaphore to 2.
    EXPECT_EQ(1, t.lockValue());
}

TEST(FairShareHashtableTest, ReadFairShareQueue) {
    FairShareHashtable t("t");
    EXPECT_FALSE(t.readFairShareQueue()) << "no store";

    MemoryStore memory;
    MemoryStore* store = &memory;
    t.fshQueue(&store);
    memory.saved["USER_a"] = MemoryStore::Saved{"USER_a", 4.0, 40};
    memory.saved["GROUP_g"] = MemoryStore::Saved{"GROUP_g", 6.0, 60};
    put(t, "USER_a", 1.0, 50);  // present before the read: merged
    EXPECT_TRUE(t.readFairShareQueue());
    EXPECT_EQ(2, t.size());
    // The 1.0 in memory and the 4.0 saved add up to 5.0, and the stamp 50 in memory is later than
    // the saved 40.
    EXPECT_EQ(5.0, t.do_find("USER_a")->cpu());
    EXPECT_EQ(50, t.do_find("USER_a")->timeStamp());
    EXPECT_EQ(6.0, t.do_find("GROUP_g")->cpu());
    EXPECT_EQ(1, t.do_find("GROUP_g")->display_ref()) << "the store's reference went back";
    // The lock is free again after the read.
    EXPECT_EQ(1, t.lockValue());

    memory.unreadable = true;
    EXPECT_FALSE(t.readFairShareQueue());
}

// ---- Coding ----------------------------------------------------------------

typedef std::vector<unsigned char> Bytes;

// Returns the encoded table with its four-byte record mark still in front; callers skip the mark
// before comparing or decoding.
Bytes encoded(FairShareHashtable& t) {
    datum record;
    {
        // The stream lives in its own scope, so it is closed and gone before the buffer is read.
        QvStream out(&record, XDR_ENCODE);
        EXPECT_EQ(1, t.route(out));
        EXPECT_EQ(1, out.close());
    }
    Bytes bytes(record.dptr, record.dptr + record.dsize);
    // The bytes were copied out first; the buffer itself belongs to the caller and has to be
    // freed.
    free(record.dptr);
    return bytes;
}

// Decodes `body` (without its record mark) into `t`.
int decoded(FairShareHashtable& t, const Bytes& body) {
    // The record mark is a big-endian word with the top bit set for the last fragment and the
    // length in the rest: a body of 8 bytes gets 80 00 00 08.
    Bytes framed = {(unsigned char)(0x80 | (body.size() >> 24)), (unsigned char)(body.size() >> 16),
                    (unsigned char)(body.size() >> 8), (unsigned char)body.size()};
    framed.insert(framed.end(), body.begin(), body.end());
    datum record;
    // Allocated here and freed below, after the stream that reads from it has been destroyed.
    record.dptr = static_cast<char*>(malloc(framed.size()));
    record.dsize = (int)framed.size();
    memcpy(record.dptr, framed.data(), framed.size());
    int rc;
    {
        QvStream in(&record, XDR_DECODE);
        rc = t.route(in);
    }
    free(record.dptr);
    return rc;
}

// Appends v with its highest byte first, as XDR does: 58 becomes 00 00 00 3A.
void word(Bytes& b, unsigned v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(v >> s));
}
// The high word goes first: 1700000000 fits in 32 bits, so its first word is 0.
void hyper(Bytes& b, unsigned long long v) {
    word(b, (unsigned)(v >> 32));
    word(b, (unsigned)v);
}
// Writes the length, the characters and zero bytes up to a multiple of 4: USER_alice has 10
// characters and gets 2 bytes of padding. This works on the whole buffer because everything before
// the text is already a multiple of 4 long.
void text(Bytes& b, const char* s) {
    size_t n = strlen(s);
    word(b, (unsigned)n);
    b.insert(b.end(), s, s + n);
    while (b.size() % 4) b.push_back(0);
}
void entry(Bytes& b, const char* name, int type, double cpu, long long stamp) {
    unsigned long long bits;
    // Takes the bit pattern of the double, not its value converted to an integer: 1.5 is
    // 3FF8000000000000.
    memcpy(&bits, &cpu, sizeof bits);
    word(b, 154);  // FairShareData
    // Each field starts with its id and a second word, followed by the value.
    word(b, 163001), word(b, 55), text(b, name);
    word(b, 163002), word(b, 29), word(b, (unsigned)type);
    word(b, 163003), word(b, 57), hyper(b, bits);
    word(b, 163004), word(b, 56), hyper(b, (unsigned long long)stamp);
    word(b, 0);  // end of the object
}

// The table on the wire: an array element of FairShareData objects.
TEST(FairShareHashtableTest, GoldenBytes) {
    FairShareHashtable t("t");
    FairShareData* d = new FairShareData("USER_alice", FairShareData::FAIRSHARE_GROUP, 1.5, 1700000000);
    d->get_ref("test");
    t.do_insert(d, "test");
    d->rel_ref("test");
    Bytes expected;
    // Written out by hand, because a round trip alone would still pass if encoder and decoder
    // changed in the same way.
    word(expected, 58);  // array
    word(expected, 1);
    entry(expected, "USER_alice", 1, 1.5, 1700000000);
    Bytes bytes = encoded(t);
    // Guards the skip of the four-byte mark on the next line.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), expected);

    FairShareHashtable empty("empty");
    Bytes none;
    word(none, 58);
    // An empty table still sends its tag and a count of 0, so a reader finds a complete element.
    word(none, 0);
    bytes = encoded(empty);
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), none);
}

TEST(FairShareHashtableTest, RoundTripAndHostileInput) {
    FairShareHashtable t("sent");
    for (int i = 0; i < 60; i++) {  // past a growth of the hashtable
        std::string name = "USER_" + std::to_string(i);
        put(t, name.c_str(), i * 0.5, 1000 + i);
    }
    Bytes wire = encoded(t);
    Bytes body(wire.begin() + 4, wire.end());
    FairShareHashtable received("received");
    ASSERT_EQ(1, decoded(received, body));
    ASSERT_EQ(60, received.size());
    for (int i = 0; i < 60; i++) {
        std::string name = "USER_" + std::to_string(i);
        FairShareData* d = received.do_find(name.c_str());
        ASSERT_NE(nullptr, d) << name;
        EXPECT_EQ(i * 0.5, d->cpu());
        EXPECT_EQ(1000 + i, d->timeStamp());
        // The decoder has released its own reference, leaving the table's.
        EXPECT_EQ(1, d->display_ref());
    }

    struct Case {
        const char* name;
        Bytes body;
        int rc;
        int entries;
    };
    Bytes wrongTag, negative, huge, truncated, unknownField, duplicate;
    word(wrongTag, 29), word(wrongTag, 1);
    // The bits FFFFFFFF are read back as a count of -1.
    word(negative, 58), word(negative, (unsigned)-1);
    // One more than 1048576; refused by the count check before any entry is read.
    word(huge, 58), word(huge, (1u << 20) + 1);
    // Announces 3 entries but carries 1. Decoding fails at the second, and the first stays in the
    // table, hence rc 0 with 1 entry in the case below.
    word(truncated, 58), word(truncated, 3);
    entry(truncated, "USER_a", 0, 1.0, 1);
    word(unknownField, 58), word(unknownField, 1);
    {
        Bytes one;
        entry(one, "USER_new", 0, 2.0, 2);
        // An id this reader does not know, before the end of the object.
        Bytes extra;
        word(extra, 163099), word(extra, 29), word(extra, 7);
        // The last 4 bytes of one are the zero word that ends the object, so the extra field goes
        // in just before it.
        one.insert(one.end() - 4, extra.begin(), extra.end());
        unknownField.insert(unknownField.end(), one.begin(), one.end());
    }
    // The same name twice in one record: 1.0 plus 2.0 gives 3.0, and the first stamp, 5, is later
    // than 3.
    word(duplicate, 58), word(duplicate, 2);
    entry(duplicate, "USER_d", 0, 1.0, 5);
    entry(duplicate, "USER_d", 0, 2.0, 3);
    const Case cases[] = {
        {"not an array", wrongTag, 0, 0},
        {"negative count", negative, 0, 0},
        {"count above the bound", huge, 0, 0},
        {"fewer entries than announced", truncated, 0, 1},
        {"an unknown field is skipped", unknownField, 1, 1},
        {"a name twice is merged", duplicate, 1, 1},
    };
    for (const Case& c : cases) {
        // A new table for each case, so entries kept from a failed decode do not count in the
        // next.
        FairShareHashtable in("in");
        EXPECT_EQ(c.rc, decoded(in, c.body)) << c.name;
        EXPECT_EQ(c.entries, in.size()) << c.name;
    }
    FairShareHashtable in("in");
    decoded(in, duplicate);
    EXPECT_EQ(3.0, in.do_find("USER_d")->cpu());
    EXPECT_EQ(5, in.do_find("USER_d")->timeStamp());
}

// The encoded table is an ordinary element: a reader skips it whole.
TEST(FairShareHashtableTest, SkippedAsAnElement) {
    FairShareHashtable t("t");
    put(t, "USER_a", 1.0, 1);
    put(t, "USER_b", 2.0, 2);
    datum record;
    {
        QvStream out(&record, XDR_ENCODE);
        ASSERT_EQ(1, t.route(out));
        // A marker written after the table: it reads back as 4242 only if the skip consumed
        // exactly the table's bytes.
        int after = 4242;
        ASSERT_EQ(1, out.route(after));
        ASSERT_EQ(1, out.close());
    }
    {
        QvStream in(&record, XDR_DECODE);
        // Called without a table, as a reader would that has no use for the entries.
        ASSERT_EQ(1, Element::skip(in));
        int after = 0;
        ASSERT_EQ(1, in.route(after));
        EXPECT_EQ(4242, after);
    }
    free(record.dptr);
}

}  // namespace
