// qv_status_file_bench [--steps=N]: the status file saves one serial step
// makes while it sets up (its environment records, the epilog phases and
// the resource sets), as steps per second, beside write+fdatasync of one
// 64-byte record in the same folder measured in the same run (the disk's
// limit for one synced record). A measurement, not a test. The scratch
// folder is made under $QV_BENCH_DIR (default: the current directory).
#include "util/StatusFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void oneStep(const std::string& spool, int n) {
    string id;
    id.sprintf("bench.%d.0", n);
    StatusFile f(id, StatusFile::FRESH, spool.c_str(), geteuid());
    for (int i = 0; i < 20; i++) {
        string entry;
        entry.sprintf("QUIVR_VARIABLE_%d=value of the step %d", i, n);
        f.save(i < 15 ? StatusFile::PROLOG_ENV : StatusFile::ENV, &entry);
    }
    int one = 1, zero = 0;
    f.save(StatusFile::RUN_EPILOG, &one);
    f.save(StatusFile::RUN_UE_EPILOG, &one);
    f.save(StatusFile::RUN_UE_EPILOG, &zero);
    string rsets("rset.bench.1 rset.bench.2");
    f.save(StatusFile::FREE_RSET, &one);
    f.save(StatusFile::RSET_LIST, &rsets);
    f.remove();
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 200;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--steps=", 8) == 0) steps = atoi(argv[i] + 8);
    const char* base = getenv("QV_BENCH_DIR");
    std::string pattern = std::string(base ? base : ".") + "/qv_status_file_bench_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string spool = name.data();

    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < steps; n++) oneStep(spool, n);
    double stepSeconds = secondsSince(start);

    std::string raw = spool + "/raw";
    int fd = open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char record[64];
    memset(record, 'r', sizeof record);
    int records = steps * 5;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < records; i++)
        if (write(fd, record, sizeof record) != (ssize_t)sizeof record || fdatasync(fd) != 0) break;
    double rawSeconds = secondsSince(start);
    close(fd);
    unlink(raw.c_str());
    rmdir((spool + "/status").c_str());
    rmdir(spool.c_str());

    printf("status file: %d steps of set-up saves (5 synced each): %.1f steps/s\n", steps, steps / stepSeconds);
    printf("baseline: write+fdatasync of a 64-byte record: %.1f records/s (%.1f steps/s at 5 each)\n",
           records / rawSeconds, records / rawSeconds / 5);
    return 0;
}
