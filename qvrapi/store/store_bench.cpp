// qv_store_bench: durable stores per second with 1 and 16 writers, beside
// the raw rate of write+fdatasync of a record of the same size in the same
// directory (the physical limit for one writer, measured in the same run),
// and the time to scan a store of 100,000 records. A measurement, not a
// test. The scratch directory is made under $QV_BENCH_DIR (default: the
// current directory, so that it is on the disk being measured).
#include "util/ObjectQueue.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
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

ObjectQueue* shared = nullptr;
std::string sharedDir;

void BM_DurableStore(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        sharedDir = scratchDir();
        shared = new ObjectQueue(sharedDir.c_str(), "qv_bench_store", O_RDWR | O_CREAT, 0660, nullptr);
    }
    std::string payload(kPayload, 'p');
    int id = state.thread_index() * 100000000;
    for (auto _ : state) {
        if (shared->storeRecord(1, ++id, payload.data(), payload.size()) != 0) {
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
BENCHMARK(BM_DurableStore)->Threads(1)->Threads(16)->UseRealTime();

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

} // namespace

BENCHMARK_MAIN();
