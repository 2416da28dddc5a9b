// The framework through the test's Env: timers, children and files driven
// without sleeping and without a real child.
#include "thread/Env.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchDir.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "thread/Event.h"
#include "thread/IntervalTimer.h"
#include "thread/Timer.h"
#include "util/Process.h"
#include "util/ProcessMgr.h"
#include "util/StoreFiles.h"

namespace {

const char* const PROGRAM = "/opt/zephroqv/bin/Quivr_test_child";

// Counts its runs in the caller's counter, which must outlive it; atomic because actions run on
// other threads than the test's.
class CountingAction : public IntervalCallback {
public:
    explicit CountingAction(std::atomic<int>& count) : runs(count) {}
    void run() override { runs.fetch_add(1); }

private:
    std::atomic<int>& runs;
};

// Notes whether the exit event had been posted when terminated() ran.
class Child : public Process {
public:
    void terminated() override {
        event_was_posted = watched.isPosted() != 0;
        ended.fetch_add(1);
    }
    Event watched;
    // Starts as true so that the check for false also fails if terminated() never ran.
    bool event_was_posted = true;
    std::atomic<int> ended{0};
};

// The null pointer ends the variable argument list; the name after the path is the child's
// argv[0].
pid_t start(Child& c) {
    return c.spawnl(&c.watched, 0, nullptr, PROGRAM, "Quivr_test_child", "-f", nullptr);
}

// Waits for the event instead of checking once, for an end that the test does not drive itself
// through exitChild or killChild.
bool posted(Event& e) {
    return qvharness::waitUntil([&] { return e.isPosted() != 0; }, 10000);
}

// One scenario: the name labels its failures, and run is handed a TestEnv made for it alone.
struct Case {
    const char* name;
    std::function<void(TestEnv&)> run;
};

const Case cases[] = {
    {"an interval timer runs once its whole period has passed",
     [](TestEnv& env) {
         std::atomic<int> runs{0};
         IntervalTimer timer(new CountingAction(runs));
         ASSERT_EQ(0, timer.update_interval(300000));
         // Stops one millisecond short of the 300000 ms period, so the next advance of 1 tests the
         // exact boundary.
         ASSERT_TRUE(env.advance(299999));
         EXPECT_EQ(0, runs.load());
         ASSERT_TRUE(env.advance(1));
         EXPECT_EQ(1, runs.load());
         timer.update_interval(0);
     }},
    {"selectDelay returns when the clock has moved by its time",
     [](TestEnv& env) {
         std::atomic<bool> back{false};
         std::thread sleeper([&] {
             Timer::selectDelay(5000);
             back = true;
         });
         // The thread must be asleep before the clock moves. Otherwise it could take its deadline
         // from the later time, and 4999 + 1 ms would not reach it.
         ASSERT_TRUE(env.waitForCalls("sleep", 1, 10000));
         env.advance(4999);
         EXPECT_FALSE(back.load());
         env.advance(1);
         sleeper.join();
         EXPECT_TRUE(back.load());
     }},
    {"a child's end runs terminated, then posts the scripted status",
     [](TestEnv& env) {
         Child c;
         pid_t pid = start(c);
         ASSERT_GT(pid, 0);
         EXPECT_EQ(pid, c.pid());
         ASSERT_EQ(1u, env.spawns().size());
         TestEnv::Spawn s = env.spawns()[0];
         EXPECT_EQ(PROGRAM, s.path);
         EXPECT_EQ((std::vector<std::string>{"Quivr_test_child", "-f"}), s.argv);
         EXPECT_FALSE(s.ownEnvironment);
         ASSERT_TRUE(env.exitChild(pid, 3));
         ASSERT_TRUE(c.watched.isPosted());
         // terminated() saw the event still unposted, which proves the order: whoever is woken by
         // the event finds the work of terminated() done.
         EXPECT_FALSE(c.event_was_posted);
         EXPECT_EQ(1, c.ended.load());
         EXPECT_TRUE(WIFEXITED(c.watched.getCode()));
         EXPECT_EQ(3, WEXITSTATUS(c.watched.getCode()));
         EXPECT_EQ(-1, c.pid());
         EXPECT_EQ(0, Process::manager->running());
         // Ended once: a second end is refused, and reaping again finds nothing.
         EXPECT_FALSE(env.exitChild(pid, 0));
         Process::handle(SIGCHLD);
         EXPECT_EQ(1, c.ended.load());
     }},
    {"a SIGTERM rule ends the child with signal 15",
     [](TestEnv& env) {
         env.onSignal(PROGRAM, SIGTERM, TestEnv::ENDS);
         Child c;
         pid_t pid = start(c);
         ASSERT_GT(pid, 0);
         ASSERT_EQ(0, c.kill(SIGTERM));
         ASSERT_TRUE(posted(c.watched));
         EXPECT_TRUE(WIFSIGNALED(c.watched.getCode()));
         EXPECT_EQ(SIGTERM, WTERMSIG(c.watched.getCode()));
         // The journal notes a signal as its target and number, here the pid and 15.
         EXPECT_EQ(std::to_string(pid) + " 15", env.journal().whats("signal").at(0));
     }},
    {"an ignoring rule leaves the child running; its group hears the signal",
     [](TestEnv& env) {
         env.onSignal(PROGRAM, SIGTERM, TestEnv::IGNORED);
         Child c;
         pid_t pid = start(c);
         ASSERT_EQ(0, c.killGroup(SIGTERM));
         EXPECT_TRUE(env.running(pid));
         // A negative target addresses the process group, as with kill(2).
         EXPECT_EQ(std::to_string(-pid) + " 15", env.journal().whats("signal").at(0));
         // Having ignored SIGTERM the child still runs, and it has to end here because no case may
         // leave one behind.
         ASSERT_TRUE(env.killChild(pid, SIGKILL));
         EXPECT_EQ(SIGKILL, WTERMSIG(c.watched.getCode()));
         errno = 0;
         // The pid is -1 once the child has ended, and kill(2) would take -1 as every process it
         // may signal. ESRCH is the answer wanted here.
         EXPECT_EQ(-1, c.kill(SIGTERM));
         EXPECT_EQ(ESRCH, errno);
     }},
    {"a failing spawn returns -1 with the errno and records no child",
     [](TestEnv& env) {
         env.failSpawns(PROGRAM, EAGAIN);
         Child c;
         errno = 0;
         EXPECT_EQ(-1, start(c));
         EXPECT_EQ(EAGAIN, errno);
         EXPECT_EQ(-1, c.pid());
         EXPECT_TRUE(env.spawns().empty());
         EXPECT_EQ(0, Process::manager->running());
     }},
    {"the path map and statfs answer as scripted",
     [](TestEnv& env) {
         ScratchDir tree;
         std::string recycle = tree.write("tcp_tw_recycle", "1\n");
         env.fileCalls().mapPath("/proc/sys/net/ipv4/tcp_tw_recycle", recycle);
         // This maps a whole directory by its prefix, so vrmfFile below it is found in the scratch
         // tree. The slash at the end of both paths keeps the joined name right.
         env.fileCalls().mapPath("/opt/zephroqv/Quivr/", tree.root() + "/");
         tree.write("vrmfFile", "4.1.0\n");
         StoreFiles* files = Env::current().files();
         int fd = files->open("/proc/sys/net/ipv4/tcp_tw_recycle", O_RDONLY, 0);
         ASSERT_GE(fd, 0);
         // Zero-filled and longer than the 2 bytes read, so the text ends in a null for the string
         // comparison.
         char text[8] = {};
         EXPECT_EQ(2, files->read(fd, text, sizeof text));
         EXPECT_STREQ("1\n", text);
         files->close(fd);
         EXPECT_EQ(0, files->access("/opt/zephroqv/Quivr/vrmfFile", R_OK));

         // The 100 free blocks are expected in both f_bfree and f_bavail, and the 7 in f_ffree.
         env.fileCalls().answerStatfs("/var/spool/quivr", {4096, 100, 7, 0xEF53, {1, 2}});
         struct statfs st;
         ASSERT_EQ(0, files->statfs("/var/spool/quivr", &st));
         EXPECT_EQ(4096, st.f_bsize);
         EXPECT_EQ(100u, st.f_bfree);
         EXPECT_EQ(100u, st.f_bavail);
         EXPECT_EQ(7u, st.f_ffree);
         EXPECT_EQ(0xEF53, st.f_type);
         // The journal holds the path that was asked for, not the scratch file it was mapped to,
         // and the access call adds no open.
         EXPECT_EQ((std::vector<std::string>{"/proc/sys/net/ipv4/tcp_tw_recycle"}),
                   env.journal().whats("open"));
         EXPECT_EQ(1, env.journal().count("statfs"));
     }},
    {"an injected EIO reaches the caller",
     [](TestEnv& env) {
         ScratchDir tree;
         std::string path = tree.write("version", "1\n");
         env.fileCalls().failCall("read", path, EIO);
         env.fileCalls().failCall("statfs", "/var/spool/quivr", EIO);
         StoreFiles* files = Env::current().files();
         int fd = files->open(path.c_str(), O_RDONLY, 0);
         ASSERT_GE(fd, 0);
         char text[8];
         // Cleared first, so that an EIO seen afterwards must come from this read.
         errno = 0;
         EXPECT_EQ(-1, files->read(fd, text, sizeof text));
         EXPECT_EQ(EIO, errno);
         struct statfs st;
         errno = 0;
         EXPECT_EQ(-1, files->statfs("/var/spool/quivr", &st));
         EXPECT_EQ(EIO, errno);
         // An error of 0 lifts the injected failure. The failed read did not move the file
         // position, so both bytes are still there to read.
         env.fileCalls().failCall("read", path, 0);
         EXPECT_EQ(2, files->read(fd, text, sizeof text));
         files->close(fd);
     }},
    {"both clocks move with advance",
     [](TestEnv& env) {
         env.setWallClock(1000000);
         // The monotonic clock's start is not fixed by the test, so only the difference is
         // compared.
         int64_t mono = Env::current().monotonicMs();
         env.advance(2500);
         EXPECT_EQ(mono + 2500, Env::current().monotonicMs());
         // 1000000 s plus 2500 ms is 1000002.5 s, and whole seconds drop the half.
         EXPECT_EQ(1000002, Env::current().wallSeconds());
     }},
};

TEST(TestEnvTest, DrivesTimersChildrenAndFilesWithoutSleeping) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        c.run(env);
        // Checked while the case's Env still exists, so a child left running is blamed on the
        // right case and the journal can be printed with it.
        EXPECT_EQ(0, Process::manager->running()) << env.journal().text();
    }
    // Each TestEnv has gone out of scope by now, and the system's Env must be the current one
    // again.
    EXPECT_EQ(&Env::system(), &Env::current());
}

// Several interval timers whose periods fall due together and apart, moved
// from the test thread while their actions run on their own threads: each
// runs exactly once per whole period that passed.
TEST(TestEnvTest, AdvanceWaitsForEveryIntervalActionAndRunsEachOnce) {
    TestEnv env;
    // Each period is a multiple of the 10 ms step, so timers fall due exactly on steps. After 60
    // ms the counts are 6, 3, 2 and 0; after 140 ms they are 14, 7, 4 and 2.
    const int periods[] = {10, 20, 30, 70};
    const int n = sizeof periods / sizeof periods[0];
    std::atomic<int> runs[n];
    std::vector<IntervalTimer*> timers;
    for (int i = 0; i < n; ++i) {
        // The counter is set before its timer is enabled, since the action adds to it.
        runs[i] = 0;
        timers.push_back(new IntervalTimer(new CountingAction(runs[i])));
        ASSERT_EQ(0, timers.back()->update_interval(periods[i]));
    }
    for (int step = 1; step <= 140; ++step) {
        ASSERT_TRUE(env.advance(10));
        // Compared straight after advance with no waiting, so the test passes only if advance
        // returns after the due actions have finished. Integer division gives the whole periods
        // passed: at step 5, 50 / 30 = 1.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(step * 10 / periods[i], runs[i].load()) << "period " << periods[i] << ", step " << step;
    }
    // Deleted while runs is still in scope, because the actions hold references to its counters.
    for (IntervalTimer* t : timers) delete t;
}

}  // namespace
