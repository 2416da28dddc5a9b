// How a waiting starter ends: its signals, its orphan check, a crash's core
// file and the descriptors it was given.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "LogWatch.h"
#include "StarterTest.h"
#include "Waiting.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

// F_OK asks just whether the path can be found, whatever its permissions.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Gone, or a zombie no one has reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No readable stat entry means that the process has gone and has been reaped.
    if (!std::getline(stat, text)) return true;
    // The command name stands in parentheses and may itself contain spaces or a ')', so the last
    // ')' is the one to look for. The state letter is two places on: in "4711 (sh) Z 1" the ')' is
    // at index 8 and the Z at 10.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Each case starts a fresh starter, waits until it has made its offer and sends one signal while
// it has no job. SIGQUIT, SIGINT and SIGTERM must end it with 0 and SIGTSTP with 10, the code for
// an early vacate order; SIGUSR1 and SIGCONT must leave it running.
TEST_F(StarterTest, SignalsBeforeAJob) {
    ASSERT_TRUE(fakes.start(HOST));
    struct Case {
        int sig;
        int code;          // STILL_RUNNING: it goes on
        const char* line;  // in its log, or null
        bool log_removed;
    } cases[] = {
        {SIGQUIT, 0, "STARTER received SIGQUIT before Job Manager is created.Exiting", false},
        {SIGINT, 0, "STARTER received SIGINT before Job Manager is created.Exiting", false},
        {SIGTERM, 0, nullptr, true},
        {SIGTSTP, 10, nullptr, false},
        {SIGUSR1, ChildPrograms::STILL_RUNNING, nullptr, false},
        {SIGCONT, ChildPrograms::STILL_RUNNING, nullptr, false},
    };
    for (const Case& c : cases) {
        pid_t pid = runStarter({"-p", "231"});
        ASSERT_EQ(pid, waitForOffer(pid)) << c.sig << shown(pid);
        // A hard link keeps what the log said when the starter removes it.
        std::string kept = tree.root() + "/kept." + std::to_string(pid);
        // The link has to exist before the signal goes out, since the log can vanish at any moment
        // after that.
        ASSERT_EQ(0, link(logOf(pid).c_str(), kept.c_str()));
        ASSERT_TRUE(programs.signal(pid, c.sig));
        if (c.code == ChildPrograms::STILL_RUNNING) {
            // A later SIGHUP is handled after it: by then it did nothing.
            ASSERT_TRUE(programs.signal(pid, SIGHUP));
            EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine("STARTER reconfig")) << c.sig;
            EXPECT_TRUE(programs.running(pid)) << c.sig;
            // A starter that survived its signal is ended here, so that none outlives its case.
            // The checks below are for those that the signal itself ended.
            EXPECT_TRUE(programs.signal(pid, SIGQUIT));
            EXPECT_EQ(0, waitExit(pid)) << c.sig;
            continue;
        }
        EXPECT_EQ(c.code, waitExit(pid)) << c.sig;
        if (c.line) {
            EXPECT_GE(LogWatch(kept).find(c.line), 0) << c.sig << LogWatch(kept).text();
        }
        // Compared for equality to test both ways: SIGTERM must remove the log and the other
        // ending signals must leave it.
        EXPECT_EQ(c.log_removed, !exists(logOf(pid))) << c.sig;
    }
}

TEST_F(StarterTest, SighupRereadsItsConfigurationWhileAConnectionIdles) {
    ASSERT_TRUE(fakes.start(HOST));
    pid_t pid = runStarter({"-p", "231"});
    ASSERT_EQ(pid, waitForOffer(pid)) << shown(pid);
    // A connection that sends nothing: a loop that kept the configuration
    // lock while it waited would never let the reread in.
    FakePeer idle(block, "hostA");
    ASSERT_TRUE(idle.connectUnix(socketOf(pid)));
    // Changed after the starter is up, so it can meet this value only by rereading. The value is
    // an invalid one on purpose: the complaint in the log shows that the new setting was read.
    config.set("POLLING_FREQUENCY", "0");
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    ASSERT_TRUE(programs.signal(pid, SIGHUP));
    LogWatch log(logOf(pid));
    EXPECT_TRUE(log.waitForLine("<Uninitialized Job> ********** STARTER reconfig ***********")) << log.text();
    EXPECT_EQ(1, log.count("The \"POLLING_FEQUENCY\" value (0) is not valid. Using default 5000 milliseconds."))
        << "the new interval";
    EXPECT_TRUE(programs.signal(pid, SIGQUIT));
    EXPECT_EQ(0, waitExit(pid));
}

// The starter runs below a helper parent, which is then ended. The starter must notice the loss at
// its next orphan check, log it, remove its log and exit with 0.
TEST_F(StarterTest, AnOrphanEndsWithinOneInterval) {
    ASSERT_TRUE(fakes.start(HOST));
    for (bool subreaper : {false, true}) {
        // Under a subreaper the orphan's new parent is the test, not init.
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, subreaper ? 1 : 0, 0, 0, 0));
        pid_t parent = runUnderParent({}, {"-p", "231"});
        // The same fake daemon serves both rounds and its lines add up, so the second round waits
        // for two of them.
        ASSERT_TRUE(fakes.waitForLines(HOST, "starter code=129", subreaper ? 2 : 1, 20000)) << shown();
        // runUnderParent returns the parent's pid, so the starter's own has to be learnt from its
        // offer.
        pid_t pid = waitForOffer(-1);  // the latest
        ASSERT_GT(pid, 0);
        std::string kept = tree.root() + "/kept." + std::to_string(pid);
        ASSERT_EQ(0, link(logOf(pid).c_str(), kept.c_str()));
        ASSERT_TRUE(programs.signal(parent, SIGTERM));
        EXPECT_EQ(0, waitExit(parent));
        // POLLING_FREQUENCY is 1 s: one interval, with room for a loaded machine.
        EXPECT_TRUE(waitUntil([&] { return !exists(logOf(pid)); }, 20000)) << subreaper;
        if (subreaper) {
            int status = 0;
            // As subreaper the test has become the starter's parent and can collect its exit
            // status. In the other round the starter is not its child, so all it can do is watch
            // /proc until the process has ended.
            ASSERT_EQ(pid, waitpid(pid, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(waitUntil([&] { return ended(pid); }, 20000));
        }
        EXPECT_GE(LogWatch(kept).find("2539-452 Quivr_starter is orphaned! Exiting..."), 0)
            << LogWatch(kept).text();
    }
    // The setting belongs to the whole test process and would change who adopts the orphans of
    // later tests.
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// Crashes a waiting starter twice: once with a usable -C directory and once with one that doesn't
// exist, where the core must go to the log directory instead.
TEST_F(StarterTest, ACrashLeavesTheAdministratorsCoreInItsCoreDirectory) {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string core_pattern;
    std::getline(pattern, core_pattern);
    // Only a plain "core" pattern makes the kernel write a file of that name into the working
    // directory, which is where the handler's chdir steers it.
    if (core_pattern != "core") GTEST_SKIP() << "cores go to " << core_pattern << ", not to the working folder";
    ASSERT_TRUE(fakes.start(HOST));
    // Noted beforehand, so that a core that was already there isn't blamed on this test.
    bool tmp_core_before = exists("/tmp/core");
    std::string cores = tree.root() + "/cores";
    ASSERT_EQ(0, mkdir(cores.c_str(), 0755));
    struct Case {
        std::string core_dir;  // -C
        std::string expected;  // where the core goes
    } cases[] = {
        {cores, cores},
        {tree.root() + "/no-such-folder", tree.log()},
    };
    for (const Case& c : cases) {
        pid_t pid = runStarter({"-p", "231", "-C", c.core_dir});
        ASSERT_EQ(pid, waitForOffer(pid)) << shown(pid);
        ASSERT_TRUE(programs.signal(pid, SIGSEGV));
        // The starter must die of the signal itself, not exit with a code: the handler restores
        // the default action and sends the signal again, and that is what produces the core.
        EXPECT_EQ(ChildPrograms::SIGNALLED + SIGSEGV, waitExit(pid)) << c.core_dir;
        LogWatch log(logOf(pid));
        EXPECT_EQ(1, log.count("SIGNAL 11 .. performing coredump to " + c.expected + ".")) << log.text();
        std::string core = c.expected + "/core";
        EXPECT_TRUE(exists(core)) << core;
        struct stat st;
        if (stat(core.c_str(), &st) == 0) {
            EXPECT_EQ(0u, st.st_uid) << "the administrator's (the test's) core";
        }
        // A core left behind would let a later existence check pass without a new crash.
        unlink(core.c_str());
    }
    if (!tmp_core_before) {
        EXPECT_FALSE(exists("/tmp/core")) << "never in the shared folder";
    }
}

TEST_F(StarterTest, ItClosesTheDescriptorsItInherits) {
    ASSERT_TRUE(fakes.start(HOST));
    std::string file = tree.root() + "/inherited";
    pid_t parent = runUnderParent({"--open", file}, {"-p", "231"});
    // Once the offer is made the starter is past its start-up, so its descriptor table can be
    // inspected.
    pid_t pid = waitForOffer(-1);
    ASSERT_GT(pid, 0) << shown();
    std::string printed = output();
    size_t at = printed.find("open fd=");
    ASSERT_NE(std::string::npos, at) << printed;
    // "open fd=" is 8 characters long, so the number starts there; "open fd=7" gives 7.
    int fd = std::stoi(printed.substr(at + 8));
    char target[4096] = {0};
    std::string fd_path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(fd_path.c_str(), target, sizeof(target) - 1);
    // Either outcome is good: the number is closed, so readlink fails, or the starter has reused
    // it for something else. readlink adds no terminator, so the length comes from n.
    EXPECT_TRUE(n < 0 || std::string(target, n) != file) << "descriptor " << fd << " still names " << file;
    kill(pid, SIGQUIT);
    EXPECT_EQ(0, waitExit(parent));
}

}  // namespace
