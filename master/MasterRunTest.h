// The fixture of the tests that run Quivr_master itself, as root: a
// generated configuration of hostA (the master's machine, on the test's
// loopback block) published in the test process's own IPC namespace, with
// MASTER naming the built program, MASTER_LOG in the test's tree and the
// user running the test as administrator. The test process also gets a
// mount namespace of its own, in which the daemons' user's home (where the
// rc script ".qvrc" lives) is a folder of the tree. A test changes
// settings before start(); skipped without root.
#ifndef QV_MASTER_MASTER_RUN_TEST_H
#define QV_MASTER_MASTER_RUN_TEST_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "support/PrivateIpc.h"
#include "support/WaitUntil.h"

namespace qvharness {

const int MASTER_STREAM_PORT = 9616;
const int MASTER_DGRAM_PORT = 9617;

// Moves the test process into a mount namespace of its own whose mounts
// do not propagate back, once. Needs root.
inline bool privateMountNamespace() {
    static int state = -1;
    if (state < 0)
        state = (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                 mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                    ? 1
                    : 0;
    return state == 1;
}

class MasterRunTest : public ::testing::Test {
protected:
    MasterRunTest()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 1), segments(block, config), log(tree.log() + "/master.log") {
        config.set("MASTER", QV_MASTER);
        config.set("MASTER_LOG", log.path);
        config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG");
        // The daemons of hostA's slots are stand-ins that journal in the
        // communication folder.
        for (const char* kind : {"SCHEDD", "STARTD", "STARTER"}) {
            config.set(kind, QV_FAKE_DAEMON);
            config.set(std::string(kind) + "_LOG", tree.root() + "/communication/" + slotName(kind) + ".log");
        }
        struct passwd* me = getpwuid(geteuid());
        if (me) config.set("QUIVR_ADMIN", me->pw_name);
        // The primary resource manager is another machine: the master of
        // hostA needs its name, and starts no resource manager itself.
        block.addHost("hostB");
        config.set("RESOURCE_MGR_LIST", "hostB");
    }

    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // The master forks its daemons from a threaded process, and under
        // ThreadSanitizer such a child can stall in the sanitizer's runtime
        // before it execs, leaving the master waiting on it (seen on a
        // loaded machine); the plain build runs these tests.
        GTEST_SKIP() << "the master's forked daemons can stall in ThreadSanitizer's runtime before exec";
#endif
        QV_NEED_PRIVATE_IPC();
        if (!privateMountNamespace()) GTEST_SKIP() << "needs root for a mount namespace";
        ASSERT_TRUE(tree.ok());
        // The daemons' user is the one running the test: its home becomes
        // a folder of the tree, so an rc script there is the test's own.
        struct passwd* me = getpwuid(geteuid());
        ASSERT_NE(nullptr, me);
        home_dir = me->pw_dir;
        ASSERT_EQ(0, mkdir(tree.path("home").c_str(), 0755));
        ASSERT_EQ(0, mount(tree.path("home").c_str(), home_dir.c_str(), nullptr, MS_BIND, nullptr))
            << home_dir;
    }

    void TearDown() override {
        programs.stopAll();
        if (!home_dir.empty()) umount2(home_dir.c_str(), MNT_DETACH);
    }

    // Publishes the configuration and starts the program with `args`
    // ("-f" first keeps it in the foreground).
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
        std::string why;
        EXPECT_TRUE(segments.publish(&why)) << why;
        std::vector<std::string> argv = {QV_MASTER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = {segments.environment("hostA")};
        environment.insert(environment.end(), extra.begin(), extra.end());
        pid_t pid = programs.start(argv, ProgramOptions{output(), errors(), environment});
        EXPECT_GT(pid, 0);
        return pid;
    }
    // start({"-f"}), then waits until it serves on its stream port.
    pid_t startServing(const std::vector<std::string>& extra = {}) {
        pid_t pid = start({"-f"}, extra);
        EXPECT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000))
            << LogWatch(errors()).text() << log.text();
        return pid;
    }
    // Writes the changed files, republished, and has `pid` reread them.
    void reconfigure(pid_t pid) {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        ASSERT_TRUE(programs.signal(pid, SIGHUP));
    }

    // The program name the master gives the daemon of `kind`.
    static std::string slotName(const std::string& kind) {
        if (kind == "SCHEDD") return "Quivr_schedd";
        if (kind == "STARTD") return "Quivr_startd";
        if (kind == "STARTER") return "Quivr_starter";
        return kind;
    }
    // The journal of a stand-in daemon (see qv_fake_daemon).
    std::string journalOf(const std::string& kind) {
        return readWhole(tree.root() + "/communication/" + slotName(kind) + ".journal");
    }

    std::string address() { return block.addressOf("hostA"); }
    std::string output() { return tree.log() + "/master.out"; }
    std::string errors() { return tree.log() + "/master.err"; }
    // The rc script's path in the daemons' user's (bound) home.
    std::string rcScript() { return tree.path("home/.qvrc"); }
    // What the program wrote to its standard error and its log.
    std::string allText() { return LogWatch(errors()).text() + log.text(); }

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    LogWatch log;
    ChildPrograms programs;
    std::string home_dir;
};

}  // namespace qvharness

#endif
