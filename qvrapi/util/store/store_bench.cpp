// qv_store_bench: durable stores per second with 1 and 16 writers (also as
// controlled threads, which give the control lock up for the sync), beside
// the raw rate of write+fdatasync of a record of the same size in the same
// directory (the physical limit for one writer, measured in the same run),
// the time to scan a store of 100,000 records and of 100,000 real jobs (two
// steps each, decoded), and the cost of a change while the store's
// compaction cannot run. A measurement, not a test. The scratch directory is
// made under $QV_BENCH_DIR (default: the current directory, so that it is on
// the disk being measured).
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
#include <unistd.h>

#include <string>

namespace {

const size_t kPayload = 300;   // about a job's coded size
const size_t kFramed = kPayload + 24;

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

void BM_RawWriteFdatasync(benchmark::State& state)
{
    std::string dir = scratchDir();
    int fd = open((dir + "/raw").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    std::string bytes(kFramed, 'r');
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

Step* stepOf(Job* job)
{
    ContextList<Step>::cursor_t cursor = nullptr;
    return job->steps()->next(cursor);
}

ObjectQueue* shared = nullptr;
std::string sharedDir;

// Durable changes from the benchmark's threads to one store. `controlled`:
// each change is made holding the control lock, as a daemon's transactions
// make theirs, so the writers share syncs only because each gives the lock
// up while it syncs or waits for a sync. (The lock is taken per change: the
// benchmark's own barriers would not give it up.)
void durableStores(benchmark::State& state, bool controlled)
{
    if (state.thread_index() == 0) {
        sharedDir = scratchDir();
        shared = new ObjectQueue(sharedDir.c_str(), "qv_bench_store", O_RDWR | O_CREAT, 0660, nullptr);
    }
    std::string payload(kPayload, 'p');
    int id = state.thread_index() * 100000000;
    for (auto _ : state) {
        if (controlled)
            Thread::gainControl();
        int rc = shared->storeRecord(1, ++id, payload.data(), payload.size());
        if (controlled)
            Thread::loseControl();
        if (rc != 0) {
            state.SkipWithError("store failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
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

void BM_Scan100000(benchmark::State& state)
{
    std::string dir = scratchDir();
    {
        // Filled without a sync per record: only the scan is measured.
        ObjectQueue q(dir.c_str(), "qv_bench_store", O_RDWR | O_CREAT, 0660, nullptr);
    }
    {
        std::string file = dir + "/qv_bench_store";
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
    ObjectQueue q(dir.c_str(), "qv_bench_store", O_RDONLY, 0660, nullptr);
    for (auto _ : state) {
        int n = q.scanRecords([](int, int, const char*, size_t, void*) { return 0; }, nullptr);
        if (n != 100000) {
            state.SkipWithError("scan did not see every record");
            break;
        }
    }
    removeDir(dir);
}
BENCHMARK(BM_Scan100000)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_ScanJobs100000(benchmark::State& state)
{
    std::string dir = scratchDir();
    {
        UnsyncedFiles files;
        JobQueue q(dir.c_str(), O_RDWR | O_CREAT, 0660, nullptr, &files);
        for (int number = 1; number <= 100000; number++) {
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
    JobQueue q(dir.c_str(), O_RDONLY, 0660, nullptr);
    for (auto _ : state) {
        int n = q.scan([](Job* job) {
            job->rel_ref("bench");
            return 0;
        });
        if (n != 100000) {
            state.SkipWithError("scan did not see every job");
            break;
        }
    }
    removeDir(dir);
}
BENCHMARK(BM_ScanJobs100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
