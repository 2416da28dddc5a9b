// qv_schedd_submission_bench: durable submissions per second through a
// running Quivr_schedd, each a job number (30), then the job (34) with one
// 4 KiB executable and a 1 KiB command file, counted when the second
// acknowledgement comes; with each number of concurrent submitters asked
// for, beside the rate of 4 KiB appends each followed by fdatasync in the
// daemon's spool folder, measured in the same run. A measurement, not a
// test: the program runs the daemon tests' fixture as its one case (root,
// munged running), so the daemon, the fake managers and the credentials are
// those of the tests. The spool is under $TMPDIR (default /tmp): point it at
// the disk to be measured.
//
//   qv_schedd_submission_bench [--jobs=N] [--submitters=1,16] [--raw-syncs=N]
//
// --jobs: submissions per round (default 400); --submitters: one round per
// count (default 1,16); --raw-syncs: appends of the raw rate (default 400; 0
// skips it, so that a run under strace counts the daemon's syncs alone).
#include <fcntl.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeSubmitter.h"
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

struct Options {
    int jobs = 400;
    std::vector<int> submitters{1, 16};
    int raw_syncs = 400;
};
Options options;

const size_t EXECUTABLE_BYTES = 4096;
const size_t COMMAND_FILE_BYTES = 1024;

// The syncs one submission waits for before its second acknowledgement,
// read from the arrival's code: the job's store record (before ack 1), the
// executable's file and the command file's, one spool folder sync for both
// (shared with the arrivals that wait at the same time), the store record
// again once the files are in, and the number block, one sync per 64
// numbers. The credentials' update of the job record comes after ack 2.
const double SYNCS_BEFORE_SECOND_ACK = 5 + 1.0 / 64;
const int SYNCS_AFTER_SECOND_ACK = 1;
// The goals beside one writer's append-and-sync rate.
const double ONE_SUBMITTER_GOAL = 0.25;
const double SIXTEEN_SUBMITTERS_GOAL = 2.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` appends of 4 KiB to a new file of `folder`, each followed by
// fdatasync, as the store appends its records: per second, or -1.
double appendSyncRate(const std::string& folder, int count) {
    std::string path = folder + "/append-sync-probe";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    std::string block(4096, 'p');
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < count && ok; i++)
        ok = write(fd, block.data(), block.size()) == (ssize_t)block.size() && fdatasync(fd) == 0;
    double seconds = secondsSince(start);
    close(fd);
    unlink(path.c_str());
    return ok && seconds > 0 ? count / seconds : -1;
}

std::string fileSystemOf(const std::string& folder) {
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0) return "unknown";
    switch ((unsigned long)fs.f_type) {
        case 0xEF53: return "ext2/3/4";
        case 0x58465342: return "xfs";
        case 0x9123683E: return "btrfs";
        case 0x01021994: return "tmpfs (syncs cost nothing)";
        case 0x794c7630: return "overlayfs";
        default: {
            char text[32];
            snprintf(text, sizeof(text), "type 0x%lx", (unsigned long)fs.f_type);
            return text;
        }
    }
}

class DurableSubmissionsBench : public ScheddDaemonTest {
protected:
    DurableSubmissionsBench() {
        // The log at the daemon's usual level: the run measures the daemon.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB");
        struct passwd* me = getpwuid(getuid());
        owner = me != nullptr ? me->pw_name : "root";
    }

    struct Round {
        int acknowledged = 0;
        int failed = 0;
        double seconds = 0;
    };

    // `jobs` submissions shared by `submitters` threads, each with a
    // connection of its own for each transaction.
    Round submit(int submitters, int jobs) {
        std::atomic<int> next{0}, acknowledged{0}, failed{0};
        std::string executable(EXECUTABLE_BYTES, 'x');
        executable.replace(0, 10, "#!/bin/sh\n");
        std::string commandFile(COMMAND_FILE_BYTES, '#');
        commandFile.replace(COMMAND_FILE_BYTES - 10, 10, "\n# @ queue");
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < submitters; t++)
            threads.emplace_back([&] {
                FakeSubmitter side(block, "hostB");
                FakeSubmitter::Submission what;
                what.executables = {executable};
                what.jcf = commandFile;
                while (next++ < jobs) {
                    int number = side.jobNumber(address(), SCHEDD_PORT).second;
                    if (number <= 0) {
                        failed++;
                        continue;
                    }
                    Job* job = newSubmittedJob("hostA", number, owner, (int)getuid(), 1);
                    FakeSubmitter::Outcome got = side.submit(address(), SCHEDD_PORT, *job, what);
                    job->rel_ref("newSubmittedJob");
                    side.disconnect();
                    if (got.second == 1)
                        acknowledged++;
                    else
                        failed++;
                }
            });
        for (std::thread& t : threads) t.join();
        Round round;
        round.seconds = secondsSince(start);
        round.acknowledged = acknowledged.load();
        round.failed = failed.load();
        return round;
    }

    std::string owner;
};

void printGoal(const char* what, double rate, double raw, double ratio) {
    double goal = raw * ratio;
    if (rate >= goal)
        printf("  %-28s %8.1f /s = %.2f x one writer's syncs   goal >= %.2f x (%.1f /s)   met\n",
               what, rate, rate / raw, ratio, goal);
    else
        printf("  %-28s %8.1f /s = %.2f x one writer's syncs   goal >= %.2f x (%.1f /s)   MISSED by "
               "%.0f%%, with %.3f syncs on a submission's path before its second acknowledgement\n",
               what, rate, rate / raw, ratio, goal, 100 * (1 - rate / goal), SYNCS_BEFORE_SECOND_ACK);
}

TEST_F(DurableSubmissionsBench, SubmissionsPerSecondBesideTheDisksSyncRate) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    double raw = options.raw_syncs > 0 ? appendSyncRate(tree.spool(), options.raw_syncs) : 0;
    ASSERT_NE(-1, raw) << "the append-and-sync probe failed in " << tree.spool();
    // One submission first, so that the daemon's first connection costs
    // none of the rounds.
    Round warm = submit(1, 1);
    ASSERT_EQ(1, warm.acknowledged) << log.text();

    printf("durable submissions: 30, then 34 with a %zu-byte executable and a %zu-byte command "
           "file, counted at the second acknowledgement\n",
           EXECUTABLE_BYTES, COMMAND_FILE_BYTES);
    printf("  spool %s (%s)\n", tree.spool().c_str(), fileSystemOf(tree.spool()).c_str());
    if (options.raw_syncs > 0)
        printf("  4 KiB append + fdatasync, one writer: %.1f /s (%d appends)\n", raw,
               options.raw_syncs);
    printf("  syncs per submission (the arrival's code): %.3f before the second acknowledgement "
           "(store record 1, executable 1, command file 1, spool folder 1 shared, store record 1 "
           "once the files are in, number block 1/64), %d after it (credentials' update of the "
           "job record)\n",
           SYNCS_BEFORE_SECOND_ACK, SYNCS_AFTER_SECOND_ACK);
    if (raw > 0)
        printf("  a submission's own syncs, one after another, at that rate: %.1f /s\n",
               raw / (SYNCS_BEFORE_SECOND_ACK + SYNCS_AFTER_SECOND_ACK));
    for (int submitters : options.submitters) {
        Round round = submit(submitters, options.jobs);
        double rate = round.seconds > 0 ? round.acknowledged / round.seconds : 0;
        char what[64];
        snprintf(what, sizeof(what), "%d submitter%s:", submitters, submitters == 1 ? "" : "s");
        printf("  %d submissions, %d acknowledged, %d failed, %.2f s\n", options.jobs,
               round.acknowledged, round.failed, round.seconds);
        if (raw > 0)
            printGoal(what, rate, raw, submitters == 1 ? ONE_SUBMITTER_GOAL : SIXTEEN_SUBMITTERS_GOAL);
        else
            printf("  %-28s %8.1f /s\n", what, rate);
        EXPECT_EQ(0, round.failed) << log.text();
    }
    fflush(stdout);
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
}

bool positive(const char* text, int& value) {
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 0 || n > 1000000) return false;
    value = (int)n;
    return true;
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strncmp(arg, "--jobs=", 7) == 0) {
            if (!positive(arg + 7, options.jobs) || options.jobs == 0) return false;
        } else if (strncmp(arg, "--raw-syncs=", 12) == 0) {
            if (!positive(arg + 12, options.raw_syncs)) return false;
        } else if (strncmp(arg, "--submitters=", 13) == 0) {
            options.submitters.clear();
            std::string list = arg + 13;
            size_t at = 0;
            while (at <= list.size()) {
                size_t comma = std::min(list.find(',', at), list.size());
                int n = 0;
                if (!positive(list.substr(at, comma - at).c_str(), n) || n == 0 || n > 256)
                    return false;
                options.submitters.push_back(n);
                at = comma + 1;
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace qvharness

int main(int argc, char** argv) {
    // GoogleTest takes its own options out first; the rest are the bench's.
    ::testing::InitGoogleTest(&argc, argv);
    if (!qvharness::parse(argc, argv)) {
        fprintf(stderr, "usage: %s [--jobs=N] [--submitters=N[,N...]] [--raw-syncs=N]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
