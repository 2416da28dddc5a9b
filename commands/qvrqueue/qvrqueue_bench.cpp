// qv_qvrqueue_bench: the whole `qvrqueue` command from start to exit,
// listing 10,000 one-step jobs cached by a real Quivr_resource_mgr (filled
// through its event path by a fake job-queue daemon), beside, in the same
// run, the resource manager's own answer to the same query (its QUERY_ALL
// reply read by a plain client) and a fork, exec and wait of /bin/true.
// Prints the time of each; a measurement, not a test. Needs root (an IPC
// namespace of its own) and munged.
//
//   qv_qvrqueue_bench [rounds per measure, default 5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "JobCacheTest.h"
#include "job/AllJobsRmEvent.h"
#include "support/DefaultCapture.h"
#include "support/Stopwatch.h"

extern char** environ;

using namespace qvharness;

namespace {

const int JOBS = 10000;
const int JOBS_PER_EVENT = 500;

class CacheRun : public JobCacheTest {
public:
    // D_FULLDEBUG: each event's arrival is waited for in the log.
    CacheRun() { config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG"); }
    void TestBody() override {}
    using JobCacheTest::askSize;

    bool up() {
        startServing();
        return !::testing::Test::HasFatalFailure();
    }
    bool fill() {
        for (int first = 1; first <= JOBS; first += JOBS_PER_EVENT) {
            AllJobsRmEvent* event = AllJobsRmEvent::createNew();
            for (int n = first; n < first + JOBS_PER_EVENT && n <= JOBS; n++)
                event->addJob(makeJob(n, "u" + std::to_string(n % 50), std::vector<StepSpec>(1)));
            int rc = sendEvent(event);
            if (rc != 0) {
                fprintf(stderr, "qv_qvrqueue_bench: the event of jobs %d on gave %d\n", first, rc);
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> commandEnvironment() {
        return qvharness::commandEnvironment(segments, "hostA", Catalogs::FOUND);
    }
};

// One run of argv to its end with `extra` in its environment, its output
// to /dev/null; false when it failed.
bool runToEnd(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; e++) entries.push_back(*e);
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::vector<char*> env;
    for (std::string& e : entries) env.push_back(&e[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    pointCatalogsAtBuildTree();
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_qvrqueue_bench: needs root (an IPC namespace of its own)\n");
        return 1;
    }
    CacheRun run;
    if (!run.up()) {
        fprintf(stderr, "qv_qvrqueue_bench: the resource manager did not start\n");
        return 1;
    }
    if (!run.fill()) {
        fprintf(stderr, "qv_qvrqueue_bench: the resource manager did not take the jobs\n");
        return 1;
    }
    std::vector<std::string> env = run.commandEnvironment();

    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; i++)
        if (!runToEnd({"/bin/true"}, {})) fprintf(stderr, "qv_qvrqueue_bench: /bin/true failed\n");
    double spawn_ms = secondsSince(start) * 1000 / rounds;

    Request all;
    all.user = "root";
    all.flag = QUERY_ALL;
    size_t bytes = 0;
    start = Clock::now();
    for (int i = 0; i < rounds; i++) bytes = run.askSize(QueryJobsCmd, all, 600000);
    double query_ms = secondsSince(start) * 1000 / rounds;

    start = Clock::now();
    for (int i = 0; i < rounds; i++)
        if (!runToEnd({QV_QVRQUEUE_PROGRAM}, env)) fprintf(stderr, "qv_qvrqueue_bench: qvrqueue failed\n");
    double command_ms = secondsSince(start) * 1000 / rounds;

    printf("%-6s %12s %12s %16s %12s %12s\n", "jobs", "qvrqueue ms", "/bin/true ms", "resmgr query ms",
           "reply bytes", "listing ms");
    printf("%-6d %12.1f %12.1f %16.1f %12zu %12.1f\n", JOBS, command_ms, spawn_ms, query_ms, bytes,
           command_ms - spawn_ms - query_ms);
    return 0;
}
