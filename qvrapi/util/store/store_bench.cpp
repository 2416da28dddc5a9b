// qv_store_bench: durable job stores per second with 1 and 16 writers (also
// as controlled threads, which give the control lock up for the sync), each
// beside the rate of plain write+fdatasync of a record of the same size in
// the same directory measured in the same run (the physical limit for one
// writer); the time to open and scan a store of 100,000 records and of
// 100,000 real jobs (two steps each, decoded), each beside the time to read
// the same file once with read(2); and the cost of a change while the
// store's compaction cannot run. A measurement, not a test. The scratch
// directory is made under $QV_BENCH_DIR (default: the current directory, so
// that it is on the disk being measured).
#include "job/Job.h"
#include "job/Step.h"
#include "thread/Thread.h"
#include "util/FaultInjectionFiles.h"
#include "util/JobQueue.h"
#include "util/ObjectQueue.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

const size_t kPayload = 2000;   // about a coded job of two steps

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string scratchDir()
{
    const char* base = getenv("QV_BENCH_DIR");
    std::string pattern = std::string(base ? base : ".") + "/qv_store_bench_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    return made ? made : ".";
}

void removeDir(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

int64_t fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Appends of `size` bytes, each followed by fdatasync, for about `seconds`
// in a file of `dir`: per second, or -1 on failure.
double rawSyncedWrites(const std::string& dir, size_t size, double seconds)
{
    std::string path = dir + "/raw";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    if (fd < 0)
        return -1;
    std::string bytes(size, 'r');
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    double elapsed = 0;
    do {
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size() || fdatasync(fd) != 0) {
            close(fd);
            unlink(path.c_str());
            return -1;
        }
        n++;
        elapsed = secondsSince(start);
    } while (elapsed < seconds || n < 20);
    close(fd);
    unlink(path.c_str());
    return (double)n / elapsed;
}

// Reading `path` once with read(2), 1 MB at a time: the best of three, in
// seconds, or -1 on failure.
double plainRead(const std::string& path)
{
    std::vector<char> buffer(1 << 20);
    double best = -1;
    for (int round = 0; round < 3; round++) {
        auto start = std::chrono::steady_clock::now();
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return -1;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        }
        close(fd);
        if (n < 0)
            return -1;
        double t = secondsSince(start);
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

Step* stepOf(Job* job)
{
    ContextList<Step>::cursor_t cursor = nullptr;
    return job->steps()->next(cursor);
}

// A job of two steps as the daemon keeps it; one reference, the caller's.
Job* benchJob(int number)
{
    Job* job = new Job;
    job->get_ref("bench");
    std::string id = "bench.host." + std::to_string(number);
    job->id(id.c_str());
    job->number(number);
    job->jobqueue_key = number;
    job->host("bench.host");
    job->name("a job of the benchmark");
    for (int n = 0; n < 2; n++) {
        Step* step = new Step;
        step->id((id + "." + std::to_string(n)).c_str());
        step->number(n);
        job->addStep(step);
    }
    return job;
}

// The system's calls without the syncs: only to fill a store fast.
class UnsyncedFiles : public StoreFiles {
public:
    int open(const char* path, int flags, mode_t mode) override { return real->open(path, flags, mode); }
    int close(int fd) override { return real->close(fd); }
    ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) override
    {
        return real->pwrite(fd, data, length, offset);
    }
    ssize_t pread(int fd, void* data, size_t length, off_t offset) override
    {
        return real->pread(fd, data, length, offset);
    }
    int fdatasync(int) override { return 0; }
    int fsync(int) override { return 0; }
    int ftruncate(int fd, off_t length) override { return real->ftruncate(fd, length); }
    int fchmod(int fd, mode_t mode) override { return real->fchmod(fd, mode); }
    int rename(const char* from, const char* to) override { return real->rename(from, to); }
    int unlink(const char* path) override { return real->unlink(path); }
    int syncDirectory(const char*) override { return 0; }

private:
    StoreFiles* real = StoreFiles::system();
};

// The size of the record JobQueue::store writes for benchJob, or -1.
int64_t jobRecordSize()
{
    std::string dir = scratchDir();
    int64_t size = -1;
    {
        UnsyncedFiles files;
        JobQueue q(dir.c_str(), O_RDWR | O_CREAT, 0660, nullptr, &files);
        int64_t before = fileSize(q.path());
        Job* job = benchJob(1);
        if (q.store(job) == 0)
            size = fileSize(q.path()) - before;
        job->rel_ref("bench");
    }
    removeDir(dir);
    return size;
}

void BM_RawWriteFdatasync(benchmark::State& state)
{
    std::string dir = scratchDir();
    int fd = open((dir + "/raw").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    std::string bytes(kPayload + 24, 'r');
    for (auto _ : state) {
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size() || fdatasync(fd) != 0) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
    removeDir(dir);
}
BENCHMARK(BM_RawWriteFdatasync)->UseRealTime();

JobQueue* shared = nullptr;
std::string sharedDir;
double rawPerSecond = 0;
int64_t recordBytes = 0;

// Durable job stores from the benchmark's threads to one store, each job
// under a key of its own. `controlled`: each change is made holding the
// control lock, as a daemon's transactions make theirs, so the writers share
// syncs only because each gives the lock up while it syncs or waits for a
// sync. (The lock is taken per change: the benchmark's own barriers would
// not give it up.) Thread 0 measures plain write+fdatasync of a record of
// the same size first, while the others wait at the start.
void durableStores(benchmark::State& state, bool controlled)
{
    if (state.thread_index() == 0) {
        sharedDir = scratchDir();
        recordBytes = jobRecordSize();
        rawPerSecond = recordBytes > 0 ? rawSyncedWrites(sharedDir, (size_t)recordBytes, 0.5) : -1;
        shared = new JobQueue(sharedDir.c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    }
    Job* job = benchJob(1);
    int key = state.thread_index() * 10000000;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        job->jobqueue_key = ++key;
        if (controlled)
            Thread::gainControl();
        int rc = shared->store(job);
        if (controlled)
            Thread::loseControl();
        if (rc != 0) {
            state.SkipWithError("store failed");
            break;
        }
    }
    double elapsed = secondsSince(start);
    job->rel_ref("bench");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        if (rawPerSecond <= 0)
            state.SkipWithError("the plain write+fdatasync failed");
        // Every thread makes as many stores as thread 0, in about its time.
        double perSecond = (double)state.iterations() * state.threads() / elapsed;
        state.counters["record_bytes"] = (double)recordBytes;
        state.counters["stores_per_s"] = perSecond;
        state.counters["raw_per_s"] = rawPerSecond;
        state.counters["x_raw"] = perSecond / rawPerSecond;
        delete shared;
        shared = nullptr;
        removeDir(sharedDir);
    }
}

void BM_DurableStore(benchmark::State& state)
{
    durableStores(state, false);
}
BENCHMARK(BM_DurableStore)->Threads(1)->Threads(16)->UseRealTime();

void BM_DurableStoreControlled(benchmark::State& state)
{
    durableStores(state, true);
}
BENCHMARK(BM_DurableStoreControlled)->Threads(16)->UseRealTime();

// A change to a store whose dead records call for a compaction that cannot
// be made (no room for the copy), between two tries: the file is read again
// once per interval, not on every change. The syncs and the clock are the
// fault seam's (no disk sync; the clock stands still).
void BM_ChangeWhileCompactionFails(benchmark::State& state)
{
    std::string dir = scratchDir();
    {
        FaultInjectionFiles files;
        ObjectQueue q(dir.c_str(), "qv_bench_store", O_RDWR | O_CREAT, 0660, nullptr, &files);
        files.failNewFileWrites(ENOSPC);
        std::string dead(64 << 10, 'd');
        for (int i = 0; i < 80; i++)
            q.storeRecord(1, 1, dead.data(), dead.size());
        std::string payload(kPayload, 'p');
        for (auto _ : state) {
            if (q.storeRecord(1, 2, payload.data(), payload.size()) != 0) {
                state.SkipWithError("store failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    removeDir(dir);
}
BENCHMARK(BM_ChangeWhileCompactionFails)->UseRealTime();

// Sets the figures of an open-and-scan benchmark beside reading its file once.
void reportAgainstRead(benchmark::State& state, double scanSeconds, const std::string& path)
{
    double readSeconds = plainRead(path);
    if (readSeconds <= 0) {
        state.SkipWithError("reading the file failed");
        return;
    }
    double perScan = scanSeconds / (double)std::max<int64_t>(1, state.iterations());
    state.counters["file_MB"] = (double)fileSize(path) / 1e6;
    state.counters["scan_ms"] = perScan * 1e3;
    state.counters["read_ms"] = readSeconds * 1e3;
    state.counters["x_read"] = perScan / readSeconds;
}

void BM_OpenScan100000(benchmark::State& state)
{
    std::string dir = scratchDir();
    std::string file = dir + "/qv_bench_store";
    {
        // Filled without a sync per record: only open and scan are measured.
        ObjectQueue q(dir.c_str(), "qv_bench_store", O_RDWR | O_CREAT, 0660, nullptr);
    }
    {
        FILE* f = fopen(file.c_str(), "r+b");
        fseek(f, 0, SEEK_END);
        std::string payload(kPayload, 's');
        for (int id = 1; id <= 100000; id++) {
            // Same framing as the store's own records.
            std::string body;
            auto put32 = [](std::string& out, uint32_t v) {
                for (int i = 0; i < 4; i++)
                    out.push_back((char)((v >> (8 * i)) & 0xff));
            };
            put32(body, 1);
            put32(body, 1);
            put32(body, (uint32_t)id);
            body += payload;
            uint32_t c = 0xffffffffu;
            for (unsigned char ch : body) {
                c ^= ch;
                for (int k = 0; k < 8; k++)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            std::string record;
            put32(record, 0x7153524bu);
            put32(record, (uint32_t)body.size());
            put32(record, c ^ 0xffffffffu);
            record += body;
            fwrite(record.data(), 1, record.size(), f);
        }
        fclose(f);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ObjectQueue q(dir.c_str(), "qv_bench_store", O_RDONLY, 0660, nullptr);
        int n = q.scanRecords([](int, int, const char*, size_t, void*) { return 0; }, nullptr);
        if (n != 100000) {
            state.SkipWithError("scan did not see every record");
            break;
        }
    }
    reportAgainstRead(state, secondsSince(start), file);
    removeDir(dir);
}
BENCHMARK(BM_OpenScan100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// From open to the last job, as a daemon starts (the store closed, the jobs
// kept); records_ms is the open and a scan of the same file's records
// without decoding them.
void BM_OpenScanJobs100000(benchmark::State& state)
{
    std::string dir = scratchDir();
    std::string file;
    {
        UnsyncedFiles files;
        JobQueue q(dir.c_str(), O_RDWR | O_CREAT, 0660, nullptr, &files);
        file = q.path();
        for (int number = 1; number <= 100000; number++) {
            Job* job = benchJob(number);
            bool ok = q.store(job) == 0;
            // A step written after the job, as a running job has.
            stepOf(job)->state(Step::STATE_RUNNING);
            ok = ok && q.update(*stepOf(job)) == 0;
            job->rel_ref("bench");
            if (!ok) {
                state.SkipWithError("filling the store failed");
                removeDir(dir);
                return;
            }
        }
    }
    // The jobs are kept, as a daemon keeps them, and let go untimed.
    static std::vector<Job*> kept;
    double scanSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int n;
        {
            JobQueue q(dir.c_str(), O_RDONLY, 0660, nullptr);
            n = q.scan([](Job* job) {
                kept.push_back(job);
                return 0;
            });
        }
        scanSeconds += secondsSince(start);
        state.PauseTiming();
        for (Job* job : kept)
            job->rel_ref("bench");
        kept.clear();
        state.ResumeTiming();
        if (n != 100000) {
            state.SkipWithError("scan did not see every job");
            break;
        }
    }
    // The store's own share (open, read, check, index) apart from decoding.
    auto recordsStart = std::chrono::steady_clock::now();
    {
        ObjectQueue q(dir.c_str(), "qvstore.jobs", O_RDONLY, 0660, nullptr);
        if (q.scanRecords(nullptr, nullptr) != 200000)
            state.SkipWithError("the record scan did not see every record");
    }
    state.counters["records_ms"] = secondsSince(recordsStart) * 1e3;
    reportAgainstRead(state, scanSeconds, file);
    removeDir(dir);
}
BENCHMARK(BM_OpenScanJobs100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
