// Test helpers of the object store: a scratch spool directory (ScratchDir),
// a scan into a map, and a writer killed at a moment of the test's choosing.
#ifndef QV_STORE_TEST_SUPPORT_H
#define QV_STORE_TEST_SUPPORT_H

#include "support/ScratchDir.h"
#include "util/ObjectQueue.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef std::map<std::pair<int, int>, std::string> Records;   // (kind, id)

inline int collectRecord(int kind, int id, const char* data, size_t length, void* arg)
{
    Records* out = static_cast<Records*>(arg);
    // Twice the same key would be a fault of the scan.
    if (out->count(std::make_pair(kind, id)))
        return -1;
    (*out)[std::make_pair(kind, id)] = std::string(data, length);
    return 0;
}

inline int scanAll(ObjectQueue& q, Records& out)
{
    out.clear();
    return q.scanRecords(collectRecord, &out);
}

inline std::string readFile(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Runs `writer(ack_fd)` in a child process and kills it with SIGKILL after
// `delay_us`. The writer writes an Ack to the descriptor once a change has
// returned, and bounds its own work; the Acks that arrived before the kill
// are the result.
template <class Ack>
std::vector<Ack> acksOfKilledWriter(int delay_us, const std::function<void(int)>& writer)
{
    std::vector<Ack> acked;
    int fds[2];
    if (pipe(fds) != 0)
        return acked;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        writer(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    Ack a;
    while (read(fds[0], &a, sizeof a) == (ssize_t)sizeof a)
        acked.push_back(a);
    close(fds[0]);
    return acked;
}

#endif
