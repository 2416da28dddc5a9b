// qv_parallel_task_start_bench: tasks a slave starter starts over passed
// connections per second, each counted from the request to its reply 0 and
// to the task running (its first line on the connection), beside fork,
// exec and wait of /bin/true in the same run. A measurement, not a test:
// the parallel step tests' fixture is its one case (root, munged running).
//
//   qv_parallel_task_start_bench [--tasks=N]   (default 100)
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ParallelStepTest.h"

using namespace paralleltest;

namespace {

int tasks = 100;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool readExactly(int fd, void* into, size_t length) {
    char* at = static_cast<char*>(into);
    while (length > 0) {
        ssize_t n = read(fd, at, length);
        if (n <= 0) return false;
        at += n;
        length -= (size_t)n;
    }
    return true;
}

// One 76 request for `id` as a single record written by hand, so that no
// stream reads ahead into what the task writes: the reply code, or a
// failure's INT_MIN.
int spawn(int fd, int id, const std::string& command) {
    std::vector<uint32_t> words = {htonl((uint32_t)id), htonl((uint32_t)command.size())};
    std::string bytes((const char*)words.data(), words.size() * 4);
    bytes += command;
    bytes.append((4 - command.size() % 4) % 4, '\0');
    uint32_t mark = htonl(0x80000000u | (uint32_t)bytes.size());
    bytes.insert(0, (const char*)&mark, 4);
    if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) return INT_MIN;
    uint32_t reply[2];
    if (!readExactly(fd, reply, sizeof reply)) return INT_MIN;
    return (int)ntohl(reply[1]);
}

TEST_F(ParallelStepTest, TasksStartedOverPassedConnectionsPerSecondBesideForkExecWait) {
    std::vector<std::pair<int, std::string>> instances;
    for (int i = 0; i < tasks; i++) instances.emplace_back(i, SLAVE);
    pid_t slave = run(SLAVE, job(instances));
    ASSERT_GT(slave, 0);
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=2", 1, 30000)) << LogWatch(logOf(slave)).text();
    std::string pos = posSocket(1, slave);
    std::vector<int> kept;
    double to_reply = 0, to_running = 0;
    int started = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < tasks; i++) {
        int fd = qvharness::passConnection(pos, 76);
        if (fd < 0) break;
        kept.push_back(fd);
        auto one = std::chrono::steady_clock::now();
        if (spawn(fd, i, "echo ran >&0; exec cat") != 0) break;
        to_reply += secondsSince(one);
        char line[4];
        if (!readExactly(fd, line, sizeof line) || memcmp(line, "ran\n", 4) != 0) break;
        to_running += secondsSince(one);
        started++;
    }
    double whole = secondsSince(start);
    for (int fd : kept) close(fd);
    EXPECT_EQ(tasks, started) << LogWatch(logOf(slave)).text();

    auto baseline = std::chrono::steady_clock::now();
    int forked = 0;
    for (int i = 0; i < tasks; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/true", "true", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) break;
        forked++;
    }
    double fork_seconds = secondsSince(baseline);
    if (started > 0)
        printf("tasks over passed connections: %d in %.3f s, %.1f/s; request to reply 0 %.3f ms, to the task "
               "running %.3f ms\n",
               started, whole, started / whole, 1000 * to_reply / started, 1000 * to_running / started);
    if (forked > 0)
        printf("baseline fork+exec+wait of /bin/true: %d in %.3f s, %.1f/s\n", forked, fork_seconds,
               forked / fork_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--tasks=", 8) == 0 && atoi(argv[i] + 8) > 0) {
            tasks = atoi(argv[i] + 8);
        } else {
            fprintf(stderr, "usage: %s [--tasks=N]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
