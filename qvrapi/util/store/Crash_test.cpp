// Crash safety of the object store: injected crashes at every file call of a
// workload (with what was not synced thrown away), single failed writes and
// syncs, a writing child killed at random points, a full disk and a
// read-only spool. After each, the store opens cleanly and holds every
// change whose call returned success. A compaction that cannot run is tried
// again only once a growing interval has passed.
#include "util/FaultInjectionFiles.h"
#include "util/ObjectQueue.h"

#include "StoreTestSupport.h"
#include "support/CapturePrinter.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

const int kRW = O_RDWR | O_CREAT;
const char* const kGone = "\x01gone";

std::vector<std::string> errorCalls;
std::mutex errorCallsLock;   // writers of several threads fail at once
void noteError(const char* function)
{
    std::lock_guard<std::mutex> held(errorCallsLock);
    errorCalls.push_back(function);
}

// What a workload tried and what it was told succeeded, per key.
struct Model {
    std::map<std::pair<int, int>, std::vector<std::string>> attempts;   // kGone for a removal
    std::map<std::pair<int, int>, int> acked;                            // index into attempts
    std::set<int> ids;
    int maxId = 0;

    int store(ObjectQueue& q, int kind, int id, const std::string& value)
    {
        auto key = std::make_pair(kind, id);
        attempts[key].push_back(value);
        int rc = value == kGone ? q.terminateRecord(kind, id) : q.storeRecord(kind, id, value.data(), value.size());
        if (rc == 0)
            acked[key] = (int)attempts[key].size() - 1;
        return rc;
    }
    int nextId(ObjectQueue& q)
    {
        int id = q.getNextID();
        if (id > 0) {
            EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
            maxId = std::max(maxId, id);
        }
        return id;
    }

    // Each key holds its last acknowledged state or one attempted after it.
    void check(ObjectQueue& q, const std::string& where)
    {
        Records r;
        ASSERT_GE(scanAll(q, r), 0) << where;
        EXPECT_EQ(0, q.damagedRecords()) << where;
        for (auto& entry : r)
            EXPECT_TRUE(attempts.count(entry.first)) << where << ": a record nobody wrote";
        for (auto& entry : attempts) {
            auto found = r.find(entry.first);
            std::string state = found == r.end() ? kGone : found->second;
            int from = acked.count(entry.first) ? acked[entry.first] : -1;
            bool allowed = from < 0 && state == kGone;
            for (size_t i = (size_t)std::max(from, 0); i < entry.second.size(); i++)
                allowed = allowed || entry.second[i] == state;
            EXPECT_TRUE(allowed) << where << ": key " << entry.first.second << " holds \"" << state << "\"";
        }
        int next = q.getNextID();
        EXPECT_GT(next, maxId) << where;
    }
};

void workload(ObjectQueue& q, Model& m, int steps)
{
    std::vector<int> made;
    for (int s = 0; s < steps; s++) {
        std::string value = "value " + std::to_string(s);
        if (s % 5 == 1 && !made.empty())
            m.store(q, 1, made[s % made.size()], value);
        else if (s % 5 == 3 && !made.empty())
            m.store(q, 1, made[(s * 7) % made.size()], kGone);
        else if (s == steps / 2)
            q.compact();
        else {
            int id = m.nextId(q);
            if (id > 0) {
                made.push_back(id);
                m.store(q, 1, id, value);
                m.store(q, 2, id, "step of " + value);
            }
        }
        if (s % 9 == 4)
            q.setNextID(m.maxId + 100);   // as the reservations' follow-the-manager call
    }
}

TEST(StoreCrash, EveryCrashPointKeepsEveryAcknowledgedChange)
{
    int64_t total = 0;
    {
        ScratchDir spool;
        FaultInjectionFiles files;
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        Model m;
        workload(q, m, 40);
        total = files.operations();
    }
    ASSERT_GT(total, 40);
    for (int64_t crash = 0; crash <= total; crash++) {
        ScratchDir spool;
        FaultInjectionFiles files;
        Model m;
        // A first life that ends cleanly, so that the crash meets old data.
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
            workload(q, m, 10);
        }
        files.crashAfter(crash);
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
            workload(q, m, 40);
        }
        files.dropUnsynced();
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        ASSERT_TRUE(q.isOpen()) << "crash after " << crash;
        m.check(q, "crash after " + std::to_string(crash));
        if (HasFailure())
            return;
    }
}

TEST(StoreCrash, CrashUnderConcurrentWritersKeepsEveryAcknowledgedRecord)
{
    for (int64_t crash = 3; crash < 200; crash += 13) {
        ScratchDir spool;
        FaultInjectionFiles files;
        const int kThreads = 8, kEach = 20;
        std::vector<std::vector<int>> acked(kThreads);
        files.crashAfter(crash);
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; t++)
                threads.emplace_back([&, t]() {
                    for (int i = 0; i < kEach; i++) {
                        int id = t * 1000 + i;
                        if (q.storeRecord(1, id, "x", 1) == 0)
                            acked[t].push_back(id);
                    }
                });
            for (auto& th : threads)
                th.join();
        }
        files.dropUnsynced();
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        Records r;
        ASSERT_GE(scanAll(q, r), 0);
        for (auto& list : acked)
            for (int id : list)
                EXPECT_EQ(1u, r.count(std::make_pair(1, id))) << "crash after " << crash << ", id " << id;
    }
}

TEST(StoreCrash, FailedWriteOrSyncIsReportedAndLeavesNoHalfRecord)
{
    struct Case {
        const char* what;
        bool sync;
        bool partial;
        const char* function;
        bool usableAfter;
    } cases[] = {
        {"whole write", false, false, "pwrite", true},
        {"half write", false, true, "pwrite", true},
        {"sync", true, false, "fdatasync", true},
    };
    for (const Case& c : cases) {
        ScratchDir spool;
        FaultInjectionFiles files;
        errorCalls.clear();
        {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
            for (int id = 1; id <= 5; id++)
                ASSERT_EQ(0, q.storeRecord(1, id, "before", 6)) << c.what;
            if (c.sync)
                files.failSync(1);
            else
                files.failWrite(1, c.partial);
            EXPECT_EQ(-1, q.storeRecord(1, 6, "failing", 7)) << c.what;
            ASSERT_EQ(1u, errorCalls.size()) << c.what;
            EXPECT_EQ(c.function, errorCalls[0]) << c.what;
            EXPECT_EQ(c.usableAfter ? 0 : -1, q.storeRecord(1, 7, "after", 5)) << c.what;
        }
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError, &files);
        Records r;
        // A failed sync may or may not have kept the record; nothing is torn.
        int count = scanAll(q, r);
        EXPECT_GE(count, c.usableAfter ? 6 : 5) << c.what;
        EXPECT_FALSE(q.tornTailDropped()) << c.what;
        EXPECT_EQ(0, q.damagedRecords()) << c.what;
        if (!c.sync) {
            EXPECT_EQ(0u, r.count(std::make_pair(1, 6))) << c.what;
        }
    }
}

TEST(StoreCrash, KilledWriterLosesNothingItAcknowledged)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 25; round++) {
        ScratchDir spool;
        std::vector<int> acked = acksOfKilledWriter<int>(2000 + random() % 40000, [&](int ack) {
            ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, nullptr);
            // Bounded even if the parent never kills it.
            for (int i = 0; i < 100000; i++) {
                int id = q.getNextID();
                std::string payload(64 + id % 300, (char)('a' + id % 26));
                if (id < 0 || q.storeRecord(1, id, payload.data(), payload.size()) != 0)
                    _exit(1);
                // Only after the call returned is the record acknowledged.
                if (write(ack, &id, sizeof id) != (ssize_t)sizeof id)
                    _exit(1);
            }
        });

        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_TRUE(q.isOpen()) << "round " << round;
        Records r;
        ASSERT_GE(scanAll(q, r), (int)acked.size()) << "round " << round;
        EXPECT_EQ(0, q.damagedRecords());
        for (int a : acked) {
            auto found = r.find(std::make_pair(1, a));
            ASSERT_NE(r.end(), found) << "round " << round << ", id " << a;
            EXPECT_EQ(std::string(64 + a % 300, (char)('a' + a % 26)), found->second);
        }
        if (!acked.empty()) {
            EXPECT_GT(q.getNextID(), acked.back());
        }
    }
}

TEST(StoreCrash, FullDiskFailsWithTheCallbackAndLeavesWholeRecords)
{
    ScratchDir spool;
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        signal(SIGXFSZ, SIG_IGN);   // so that a write past the limit fails with EFBIG
        struct rlimit limit = {40000, 40000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        errorCalls.clear();
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        std::string payload(1000, 'p');
        int stored = 0;
        int rc = 0;
        for (int id = 1; id <= 100 && rc == 0; id++) {
            rc = q.storeRecord(1, id, payload.data(), payload.size());
            if (rc == 0)
                stored++;
        }
        bool ok = rc == -1 && !errorCalls.empty() && errorCalls[0] == "pwrite";
        // The store is not broken by a full disk: a change that fits goes on.
        ok = ok && q.terminateRecord(1, 1) == 0;
        if (write(pipeFds[1], &stored, sizeof stored) != (ssize_t)sizeof stored)
            _exit(3);
        _exit(ok ? 0 : 4);
    }
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    int stored = 0;
    ASSERT_EQ((ssize_t)sizeof stored, read(pipeFds[0], &stored, sizeof stored));
    close(pipeFds[0]);
    EXPECT_GT(stored, 10);
    EXPECT_LT(stored, 100);

    ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
    Records r;
    EXPECT_EQ(stored - 1, scanAll(q, r));
    EXPECT_FALSE(q.tornTailDropped());
    EXPECT_EQ(0, q.damagedRecords());
}

// Root ignores file modes, so the spool is made read-only by a read-only
// bind mount in a mount namespace of a child.
TEST(StoreCrash, ReadOnlySpoolFailsAtScanWithTheCallback)
{
    ScratchDir spool;
    {
        ObjectQueue q(spool.root().c_str(), "qv_store", kRW, 0660, noteError);
        ASSERT_EQ(0, q.storeRecord(1, 1, "one", 3));
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            _exit(77);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(spool.root().c_str(), spool.root().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, spool.root().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(77);
        int failures = 0;
        for (const char* name : {"qv_store", "qv_new_store"}) {
            errorCalls.clear();
            ObjectQueue q(spool.root().c_str(), name, kRW, 0660, noteError);
            if (q.scanRecords(nullptr, nullptr) != -1 || q.storeRecord(1, 2, "x", 1) != -1 || errorCalls.empty() ||
                errorCalls[0] != "open")
                failures++;
        }
        // Reading it is still possible.
        ObjectQueue reader(spool.root().c_str(), "qv_store", O_RDONLY, 0660, noteError);
        if (reader.scanRecords(nullptr, nullptr) != 1)
            failures++;
        _exit(failures);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here (unshare or mount not permitted)";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(0, access(spool.path("qv_new_store").c_str(), F_OK));
}

// What a store does while a fault keeps its compaction from running: its
// dead records pass the threshold, and changes go on. Each phase moves the
// store's clock and makes changes; the whole file is read again (counted
// through the file seam) and one line logged only on the first change after
// each interval (10 s, then doubling), never on the others. Once the fault
// is gone the next try compacts. Returns what went otherwise, "" when all
// went as it should, "skip" when the fault cannot be made here.
std::string compactionUnderFault(const std::string& dir, const std::function<bool(FaultInjectionFiles&)>& arm,
                                 const std::function<bool(FaultInjectionFiles&)>& lift)
{
    FaultInjectionFiles files;
    ObjectQueue q(dir.c_str(), "qv_store", kRW, 0660, nullptr, &files);
    if (!q.isOpen())
        return "the store did not open";
    if (!arm(files))
        return "skip";
    CapturedDefault captured(D_ALWAYS);
    std::string faults;
    const std::string dead(64 << 10, 'd');
    int changes = 0;
    // The reads of each change of a run.
    auto run = [&](int count) {
        std::vector<int64_t> reads;
        for (int i = 0; i < count; i++) {
            int64_t before = files.counts().reads;
            if (q.storeRecord(1, 1, dead.data(), dead.size()) != 0)
                faults += "change " + std::to_string(changes) + " failed\n";
            changes++;
            reads.push_back(files.counts().reads - before);
        }
        return reads;
    };
    // 70 changes of 64 KB: the dead records pass 4 MB, and the first change
    // past it tries (and fails) at once.
    std::vector<int64_t> filling = run(70);
    if (std::count_if(filling.begin(), filling.end(), [](int64_t n) { return n > 0; }) != 1)
        faults += "filling the store: not one try\n";
    struct Phase {
        int64_t advanceMs;
        bool tried;   // on the phase's first change
        int lines;    // "cannot compact" lines logged so far
    } phases[] = {
        {0, false, 1},     {9999, false, 1},   // the first interval: 10 s
        {1, true, 2},      {10000, false, 2},  // then 20 s
        {10000, true, 3},  {39999, false, 3},  // then 40 s
        {1, true, 4},      {0, false, 4},
    };
    int n = 0;
    for (const Phase& p : phases) {
        std::string where = "phase " + std::to_string(++n) + ": ";
        files.advanceClock(p.advanceMs);
        std::vector<int64_t> reads = run(30);
        if ((reads[0] > 0) != p.tried)
            faults += where + (p.tried ? "no try on its first change\n" : "a try on its first change\n");
        long again = std::count_if(reads.begin() + 1, reads.end(), [](int64_t r) { return r > 0; });
        if (again > 0)
            faults += where + std::to_string(again) + " of the later changes read the file again\n";
        int lines = captured.log().count("cannot compact");
        if (lines != p.lines)
            faults += where + std::to_string(lines) + " lines logged, not " + std::to_string(p.lines) + "\n";
    }
    if (!lift(files))
        return faults + "the fault could not be lifted\n";
    files.advanceClock(80000);
    run(1);
    struct stat st;
    if (stat((dir + "/qv_store").c_str(), &st) != 0 || st.st_size > (1 << 20))
        faults += "no compaction once the fault was gone\n";
    if (captured.log().count("cannot compact") != 4)
        faults += "a line logged after the fault was gone\n";
    return faults;
}

// The spool made read-only by a read-only bind mount over it once the store
// is open (a mount namespace of a child, as root ignores file modes): the
// store's file takes appends, the copy cannot be created. A disk with room
// for appends but none for a copy: the copy's write fails.
TEST(StoreCrash, CompactionThatCannotRunIsTriedOncePerGrowingInterval)
{
    struct Case {
        const char* what;
        bool ownMountNamespace;
        std::function<bool(const std::string&, FaultInjectionFiles&)> arm;
        std::function<bool(const std::string&, FaultInjectionFiles&)> lift;
    } cases[] = {
        {"read-only spool", true,
         [](const std::string& dir, FaultInjectionFiles&) {
             return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
         },
         [](const std::string& dir, FaultInjectionFiles&) { return umount2(dir.c_str(), 0) == 0; }},
        {"no room for the copy", false,
         [](const std::string&, FaultInjectionFiles& files) {
             files.failNewFileWrites(ENOSPC);
             return true;
         },
         [](const std::string&, FaultInjectionFiles& files) {
             files.failNewFileWrites(0);
             return true;
         }},
    };
    std::string skipped;
    for (const Case& c : cases) {
        ScratchDir spool;
        std::string dir = spool.root();
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string result;
            if (c.ownMountNamespace &&
                (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
                result = "skip";
            else
                result = compactionUnderFault(
                    dir, [&](FaultInjectionFiles& f) { return c.arm(dir, f); },
                    [&](FaultInjectionFiles& f) { return c.lift(dir, f); });
            ssize_t ignored = write(fds[1], result.data(), result.size());
            (void)ignored;
            _exit(0);
        }
        close(fds[1]);
        std::string result;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
            result.append(buffer, (size_t)got);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the child ended with " << status;
        if (result == "skip")
            skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
        else
            EXPECT_EQ("", result) << c.what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped << ": no private mount namespace here (unshare or mount not permitted)";
}

} // namespace
