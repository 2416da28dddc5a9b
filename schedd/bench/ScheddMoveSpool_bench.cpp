// qv_schedd_move_spool_bench: jobs moved per second into a running
// Quivr_schedd from a move-spool command (an administrator) with one-step
// Idle batch jobs of a failed daemon, each counted when it is stored (the
// last answer of its exchange) and when its result reached the command;
// beside the arrival rate of the same daemon in the same run, one
// submitter's job number (30) and job (34) with the same executable and
// command file. The central manager (a fake peer) answers each move 1. A
// measurement, not a test: the daemon tests' fixture is its one case
// (root, munged running).
//
//   qv_schedd_move_spool_bench [--jobs=N]   (default 1000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeSubmitter.h"
#include "ScheddMoveSpoolClient.h"
#include "SendersByUser.h"
#include "fwork/HostMap.h"

namespace qvharness {
namespace {

int jobs = 1000;
const int API_PORT = 9700;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class MoveSpoolBench : public ScheddDaemonTest {
protected:
    MoveSpoolBench() : api(block, "hostB") {
        // The log at the daemon's usual level: the run measures the daemon.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB");
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        api.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        negotiator.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
    }

    size_t results() {
        size_t n = 0;
        for (const Received& r : api.journal()) n += !r.malformed && r.code == RemoteReturnCmd;
        return n;
    }

    FakePeer api;
};

TEST_F(MoveSpoolBench, JobsMovedPerSecondBesideTheArrivalRate) {
    ASSERT_TRUE(api.listen(API_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    std::string map = tree.root() + "/test-hosts";
    block.writeHostMap(map);
    HostMap::theHostMap().load(map.c_str());

    int stored = 0;
    double move_seconds = 0;
    runAs(ADMINISTRATOR, [&] {
        FakePeer command(block, "hostB");
        command.setTimeout(20000);
        std::vector<MovedStep> one{MovedStep{Step::STATE_IDLE, Status::STATE_IDLE, {}}};
        auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= jobs; n++) {
            Job* job = failedDaemonJob("hostF", n, one, Job::BATCH, "_Quiverstak_scheduler_ID_", ADMINISTRATOR_NAME);
            std::vector<int> answers = moveSpoolExchange(command, address(), *job, n == jobs ? 1 : 0, API_PORT, "hostF");
            job->rel_ref("test");
            stored += answers.size() == 4 && answers.back() == 1;
        }
        move_seconds = secondsSince(start);
    });
    auto wait_start = std::chrono::steady_clock::now();
    while (results() < (size_t)jobs && secondsSince(wait_start) < 120) usleep(10000);
    double result_seconds = move_seconds + secondsSince(wait_start);

    FakeSubmitter submitter(block, "hostB");
    FakeSubmitter::Submission what;
    what.executables = {"#!/bin/sh\necho 0\n"};
    int arrived = 0;
    auto arrival_start = std::chrono::steady_clock::now();
    for (int n = 0; n < jobs; n++) {
        int number = submitter.jobNumber(address(), SCHEDD_PORT).second;
        if (number <= 0) continue;
        Job* job = newSubmittedJob("hostA", number, "root", 0, 1);
        arrived += submitter.submit(address(), SCHEDD_PORT, *job, what).second == 1;
        job->rel_ref("newSubmittedJob");
        submitter.disconnect();
    }
    double arrival_seconds = secondsSince(arrival_start);

    printf("jobs moved in from a failed daemon's spool, one-step Idle batch jobs, one command:\n");
    printf("  %d moves, %d stored, %.2f s: %.1f stored /s\n", jobs, stored, move_seconds,
           move_seconds > 0 ? stored / move_seconds : 0);
    printf("  %zu results at the command after %.2f s: %.1f /s\n", results(), result_seconds,
           result_seconds > 0 ? results() / result_seconds : 0);
    printf("  beside: %d arrivals (30 then 34), %d acknowledged, %.2f s: %.1f /s\n", jobs, arrived,
           arrival_seconds, arrival_seconds > 0 ? arrived / arrival_seconds : 0);
    fflush(stdout);
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
}

}  // namespace
}  // namespace qvharness

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--jobs=", 7) == 0 && atoi(argv[i] + 7) > 0) {
            qvharness::jobs = atoi(argv[i] + 7);
        } else {
            fprintf(stderr, "usage: %s [--jobs=N]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
