// qv_starter_bench: serial steps of /bin/true through the real starter per
// second, each counted from the start order the fake start daemon takes to
// the starter's final status (63 COMPLETED) in the fake's journal, one step
// at a time and eight at once, beside fork, exec and wait of /bin/true and
// of "Quivr_starter -v" in the same run. A measurement, not a test: the
// starter tests' fixture is its one case (root, munged running).
//
//   qv_starter_bench [--steps=N]   (default 24)
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FollowedStepJob.h"
#include "StarterTest.h"

using startertest::HOST;
using startertest::StarterTest;

namespace {

int steps = 24;
const int AT_ONCE = 8;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// fork, exec and wait of `argv` `times` times: the seconds it took.
double forkExecWait(const char* const argv[], int times) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return secondsSince(start);
}

class StarterStepsBench : public StarterTest {
public:
    void SetUp() override {
        std::string spool = tree.root() + "/spool";
        mkdir(spool.c_str(), 0755);
        settings.push_back({"SPOOL", spool});
        StarterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        status_port.answer(JobStatusCmd, qvharness::FakePeer::Reply::ack(1));
        ASSERT_TRUE(status_port.listen(9606));
    }
    void TearDown() override {
        // The programs end before their output goes.
        programs.stopAll();
        if (!iwd.empty()) followed::removeFilesIn(iwd);
        StarterTest::TearDown();
    }
    // Starts the steps of jobs first..first+count-1 at once and waits for
    // their final statuses: the seconds it took, or -1.
    double run(int first, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int n = first; n < first + count; n++) {
            Job* job = followed::stepJob(n, *nobody, iwd, "/bin/true", "", time(nullptr));
            bool taken = followed::sendStartOrder(block, HOST, *job);
            job->rel_ref("followed");
            if (!taken) return -1;
        }
        for (int n = first; n < first + count; n++)
            if (!fakes.waitForLines(HOST, "starter code=63 via=unix step=" + followed::stepOf(n) + " state=11", 1,
                                    60000))
                return -1;
        double seconds = secondsSince(start);
        for (int n = first; n < first + count; n++)
            if (!fakes.waitForLines(HOST, "starter step=" + followed::stepOf(n) + " exit=0", 1, 60000)) return -1;
        return seconds;
    }

    struct passwd* nobody = nullptr;
    qvharness::FakePeer status_port{block, "hostA"};
};

TEST_F(StarterStepsBench, SerialStepsPerSecondBesideForkExecWait) {
    ASSERT_TRUE(fakes.start(HOST, "starter follow start *\n"));
    double one = 0;
    int ran = 0;
    for (int i = 0; i < steps; i++) {
        double s = run(1 + i, 1);
        if (s < 0) break;
        one += s;
        ran++;
    }
    double eight = 0;
    int ran_eight = 0;
    for (int i = 0; i + AT_ONCE <= steps; i += AT_ONCE) {
        double s = run(1000 + i, AT_ONCE);
        if (s < 0) break;
        eight += s;
        ran_eight += AT_ONCE;
    }
    const char* const truth[] = {"/bin/true", nullptr};
    const char* const version[] = {QV_STARTER, "-v", nullptr};
    double plain = forkExecWait(truth, steps);
    double banner = forkExecWait(version, steps);

    printf("serial steps of /bin/true, start order to final status, one at a time: %d of %d, %.3f s: %.1f /s\n", ran,
           steps, one, one > 0 ? ran / one : 0);
    printf("the same, %d at once: %d, %.3f s: %.1f /s\n", AT_ONCE, ran_eight, eight,
           eight > 0 ? ran_eight / eight : 0);
    printf("  beside: fork, exec and wait of /bin/true %d times, %.3f s: %.1f /s\n", steps, plain,
           plain > 0 ? steps / plain : 0);
    printf("  beside: fork, exec and wait of Quivr_starter -v %d times, %.3f s: %.1f /s\n", steps, banner,
           banner > 0 ? steps / banner : 0);
    fflush(stdout);
    EXPECT_EQ(steps, ran) << shown();
    EXPECT_EQ(steps / AT_ONCE * AT_ONCE, ran_eight) << shown();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--steps=", 8) == 0 && atoi(argv[i] + 8) > 0) {
            steps = atoi(argv[i] + 8);
        } else {
            fprintf(stderr, "usage: %s [--steps=N]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
