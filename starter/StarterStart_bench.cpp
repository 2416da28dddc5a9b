// qv_starter_start_bench: starters started per second, each counted from
// its start to its offer (129) in the fake start daemon's journal, and
// starters run by the fake counted from its run order to their step's
// acknowledgement (128), beside fork, exec and wait of /bin/true in the
// same run. A measurement, not a test: the starter tests' fixture is its
// one case (root, munged running).
//
//   qv_starter_start_bench [--starts=N]   (default 50)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "StarterJobFile.h"
#include "StarterTest.h"

using startertest::HOST;
using startertest::StarterTest;

namespace {

int starts = 50;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(StarterTest, StartsToOfferAndToStepPerSecondBesideForkExecWait) {
    ASSERT_TRUE(fakes.start(HOST));
    auto start = std::chrono::steady_clock::now();
    double to_offer = 0;
    int offered = 0;
    for (int i = 0; i < starts; i++) {
        auto one = std::chrono::steady_clock::now();
        pid_t pid = runStarter({"-p", "231"});
        if (waitForOffer(pid) != pid) break;
        to_offer += secondsSince(one);
        offered++;
        programs.signal(pid, SIGQUIT);
        if (waitExit(pid) != 0) break;
    }
    double whole = secondsSince(start);

    // Run by the fake, which hands each its step after its offer.
    std::string job = tree.root() + "/bench.job";
    ASSERT_TRUE(qvharness::writeStarterJob(job, qvharness::StarterJob()));
    double to_step = 0;
    int stepped = 0;
    for (int i = 0; i < starts; i++) {
        auto one = std::chrono::steady_clock::now();
        if (!fakes.rescript(HOST, "starter run 0 job=" + job + "\n")) break;
        if (!fakes.waitForLines(HOST, "starter code=128 ", (size_t)i + 1, 20000)) break;
        to_step += secondsSince(one);
        stepped++;
        if (!fakes.rescript(HOST, "starter signal 0 KILL\n") ||
            !fakes.waitForLines(HOST, "starter exit=", (size_t)i + 1, 20000))
            break;
    }

    auto plain = std::chrono::steady_clock::now();
    for (int i = 0; i < starts; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/true", "true", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    double baseline = secondsSince(plain);

    printf("starter start to offer: %d of %d, %.3f s: %.1f /s (%.1f /s with the end)\n", offered, starts,
           to_offer, to_offer > 0 ? offered / to_offer : 0, whole > 0 ? offered / whole : 0);
    printf("starter run to step acknowledged: %d of %d, %.3f s: %.1f /s\n", stepped, starts, to_step,
           to_step > 0 ? stepped / to_step : 0);
    printf("  beside: fork, exec and wait of /bin/true %d times, %.3f s: %.1f /s\n", starts, baseline,
           baseline > 0 ? starts / baseline : 0);
    fflush(stdout);
    EXPECT_EQ(starts, offered);
    EXPECT_EQ(starts, stepped);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--starts=", 9) == 0 && atoi(argv[i] + 9) > 0) {
            starts = atoi(argv[i] + 9);
        } else {
            fprintf(stderr, "usage: %s [--starts=N]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
