// The starter's children: real ones as root with nobody as the owner (ids,
// environment, the failure report, signals to a child or its group, the
// freezer group's tasks file), and, through the test Env, the order of the
// freezer writes and signals, the working-directory check and the signals
// a reaped child no longer gets.
#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PrivilegedEnvironment.h"
#include "StarterInProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/StanzaTree.h"
#include "fwork/FileDesc.h"
#include "support/ScratchDir.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "thread/SignalEvents.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "job/TaskInstance.h"
#include "util/EffectiveIdentity.h"
#include "util/ProcessArgs.h"
#include "util/ProcessMgr.h"

using qvharness::waitUntil;

namespace {

// PROCESS_TRACKING as the cluster's setting while it lives.
struct Tracking {
    // processTracking() asks QvConfig's current cluster, so a cluster read from a stanza with this
    // one value is enough to switch tracking on or off for the code under test.
    explicit Tracking(bool on) {
        Stanza read;
        read.kind = StanzaCluster;
        read.values["PROCESS_TRACKING"].value = on ? "true" : "false";
        QvCluster* cluster = new QvCluster();
        cluster->initialize(read);
        QvConfig::set_this_cluster(cluster);
    }
    // With no cluster set, processTracking() answers false, so the tests that make no Tracking
    // write no freezer files.
    ~Tracking() { QvConfig::set_this_cluster(nullptr); }
};

// Reaps what ended (no signal thread here) until `done`, within `ms`.
bool reapUntil(const std::function<bool()>& done, int ms = 10000) {
    return waitUntil(
        [&] {
            // Reaping comes before the check in each round, because the tests wait for pid() to
            // turn -1 and that happens only once the child is reaped.
            Process::manager->reap();
            return done();
        },
        ms);
}

// What the child wrote on its descriptor 1 until it closed it.
std::string output(FileDesc* fd, int ms = 10000) {
    std::string text;
    // Rounded up to whole seconds: 10000 ms gives 10, and 1 ms gives 1 rather than 0.
    fd->limitTo((ms + 999) / 1000);
    char buffer[4096];
    for (;;) {
        ssize_t n = fd->read(buffer, sizeof(buffer));
        // End of file, a failure and an expired limit all end the loop alike, and the caller gets
        // what was read so far. End of file comes only when every copy of the write end is closed,
        // a grandchild's included.
        if (n <= 0) break;
        text.append(buffer, (size_t)n);
    }
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs real children through setpenv with a test manager for their child side. One started child's
// descriptors are held at a time, so a test that starts a second one calls TearDown itself in
// between.
class ChildrenTest : public ::testing::Test {
public:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "children take their owner's identity as root";
        ASSERT_TRUE(nobodyIds(uid, gid));
        // freezerGroup() joins these three values, so the group of every test here is <scratch
        // root>/11/22 unless the test sets another folder.
        testStarter().qv_freezer_dir = dir.root().c_str();
        testStarter().startd_pid = "11";
        testStarter().starter_pid = "22";
        testStarter().child_unix_path = "/comm/.hostA.3.0_child_sun";
    }
    // Starts `argv` as `user` with `envp` through setpenv; its descriptor 1
    // is a pipe whose read end is `out`.
    int start(StarterProcess& p, std::vector<const char*> argv, std::vector<const char*> envp,
              const char* user = "nobody") {
        // Both lists need a closing null, since setpenv, pwd_check and the exec walk them up to
        // it. The strings stay the caller's and need to live only until start returns: the forked
        // child has its own copy of the memory.
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        args = argv;
        env = envp;
        // The slots are overwritten without a delete, so the descriptors of an earlier start must
        // have been released by then.
        fds[0] = fds[1] = nullptr;
        return p.setpenv(nullptr, 2, fds, user, ProcessArgs::SPAWNPENV | ProcessArgs::SPAWNV,
                         const_cast<char**>(env.data()), const_cast<char**>(args.data()));
    }
    void TearDown() override {
        delete fds[0];
        delete fds[1];
        // Nulling the slots lets a test call this in the middle and the framework call it again at
        // the end without a second delete.
        fds[0] = fds[1] = nullptr;
    }

    ScratchDir dir;
    // The processes keep a plain pointer to the manager. As a fixture member it outlives them,
    // since they are locals of the test bodies.
    ChildSideMgr mgr;
    FileDesc* fds[2] = {nullptr, nullptr};
    std::vector<const char*> args, env;
    int uid = -1, gid = -1;
};

TEST_F(ChildrenTest, ATaskRunsAsItsOwnerWithExactlyItsEnvironment) {
    TaskProcess ids(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(ids, {"/bin/cat", "/proc/self/status"}, {"A=1"}));
    std::string status = output(fds[1]);
    std::string id = std::to_string(uid), group = std::to_string(gid);
    // The four columns are the real, effective, saved and filesystem ids. All four must be the
    // owner's: a saved id left at 0 would let the program become root again.
    EXPECT_NE(std::string::npos, status.find("Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n")) << status;
    EXPECT_NE(std::string::npos, status.find("Gid:\t" + group + "\t" + group + "\t" + group + "\t" + group + "\n"))
        << status;
    EXPECT_TRUE(reapUntil([&] { return ids.pid() == -1; }));
    TearDown();

    TaskProcess shown(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(shown, {"/usr/bin/env"}, {"A=1", "PWD=/", "B=two words"}));
    // Compared as a whole, so an added variable, a lost one or a changed order would show, and the
    // blank in B must survive.
    EXPECT_EQ("A=1\nPWD=/\nB=two words\n", output(fds[1]));
    EXPECT_TRUE(reapUntil([&] { return shown.pid() == -1; }));
    EXPECT_EQ(0, geteuid()) << "the starter's own identity is back";
}

TEST_F(ChildrenTest, AFailedExecReportsTheCommandWithItsChecks) {
    std::string file = dir.write("plain", "not a folder");
    struct Row {
        std::vector<const char*> argv;
        // Empty means that no PWD entry is passed, and pwd_check then has nothing to report.
        std::string pwd;
        std::vector<std::string> expected;
    } rows[] = {
        {{"/no/such/program", "x"},
         "",
         {"Cannot exec process for task. errno=2 [No such file or directory]\nFailing command: /no/such/program x \n",
          "stat check of command \"/no/such/program\" returned errno=2 [No such file or directory]\n",
          "path=/comm/.hostA.3.0_child_sun\n"}},
        {{"/no/such/shell", "-c", "true"},
         file,
         {"Failing command: /no/such/shell -c true \n",
          "stat check of directory \"" + file + "\" when setting up the execution environment for command "
              "\"/no/such/shell -c true \" returned errno=20 [Not a directory]\n",
          "stat check of command \"/no/such/shell\""}},
    };
    // The expected command texts end in a blank because setpenv adds one after each word:
    // "/no/such/program" and "x" become "/no/such/program x ".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argv[0]);
        TaskProcess p(StarterProcess::TASK, &mgr, nullptr);
        std::string pwd = "PWD=" + row.pwd;
        std::vector<const char*> envp;
        if (!row.pwd.empty()) envp.push_back(pwd.c_str());
        // The start succeeds although the program does not exist: the fork worked, and the failed
        // exec is known only in the child, which reports it on the pipe.
        ASSERT_EQ(0, start(p, row.argv, envp));
        std::string report = output(fds[1]);
        for (const std::string& part : row.expected) EXPECT_NE(std::string::npos, report.find(part)) << report;
        ASSERT_TRUE(reapUntil([&] { return p.pid() == -1; }));
        // Had exec_failure returned, setpenv would have ended the child with the negated errno,
        // and -2 shows as exit status 254. A 5 therefore means that the manager's startupFailure
        // ended the child.
        EXPECT_TRUE(WIFEXITED(p.waitStatus()) && WEXITSTATUS(p.waitStatus()) == 5) << "the report ended it";
        TearDown();
    }
}

TEST_F(ChildrenTest, TheWorkingDirectoryCheck) {
    std::string open_dir = dir.root() + "/open", closed_dir = dir.root() + "/closed";
    // The owner must be able to search the scratch root, or each stat below it would fail with
    // errno 13 before the case under test is reached.
    ASSERT_EQ(0, chmod(dir.root().c_str(), 0755));
    ASSERT_EQ(0, mkdir(open_dir.c_str(), 0755));
    // The stat of this folder succeeds, as it needs search permission on the parent only. It is
    // the access check that refuses the owner, with errno 13.
    ASSERT_EQ(0, mkdir(closed_dir.c_str(), 0700));
    std::string file = dir.write("plain", "x");
    std::string missing = dir.root() + "/missing";
    struct Row {
        std::vector<std::string> env;
        int result;
        std::string text;  // in the message
        // Only a failed stat is tried again, so the missing folder counts 3. A plain file or a
        // closed folder ends the loop after 1. With two PWD entries the last one alone is checked.
        int stats;         // of the directory
    } rows[] = {
        {{"A=1"}, 0, "", 0},
        {{"PWD=" + open_dir}, 0, "", 1},
        {{"PWD=" + file}, 1, "errno=20 [Not a directory]", 1},
        {{"PWD=" + closed_dir}, 1, "errno=13 [Permission denied]", 1},
        {{"PWD=" + file, "PWD=" + open_dir}, 0, "", 1},
        {{"PWD=" + open_dir, "PWD=" + missing}, 1, "errno=2 [No such file or directory]", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.env.back());
        // A new Env for each row starts with an empty journal, so the stat counts of the rows do
        // not add up.
        TestEnv test_env;
        std::vector<char*> envp;
        for (const std::string& e : row.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        string message;
        // As the owner, which the child is by the time it checks.
        ASSERT_EQ(0, EffectiveIdentity::setEuid(uid));
        int rc = StarterProcess::pwd_check(envp.data(), "prog a ", message);
        // The identity goes back before the checks, so that the next row can take the owner's
        // again from root.
        EffectiveIdentity::unsetEuid();
        EXPECT_EQ(row.result, rc);
        if (row.result) {
            // The find of this string class gives -1 for no match, unlike std::string's npos used
            // elsewhere in the tests.
            EXPECT_NE(-1, message.find("when setting up the execution environment for command \"prog a \"")) << message.c_str();
            EXPECT_NE(-1, message.find(row.text.c_str())) << message.c_str();
        }
        const std::string& last = row.env.back();
        // Without a PWD entry there is no folder to look for, and "-" matches no path the row
        // names, so the count stays 0.
        std::string checked = last.compare(0, 4, "PWD=") == 0 ? last.substr(4) : std::string("-");
        int stats = 0;
        for (const std::string& what : test_env.journal().whats("stat")) stats += what == checked;
        EXPECT_EQ(row.stats, stats);
    }
}

TEST_F(ChildrenTest, SignalsReachTheGroupAfterSigcontAndOnlyAChildThatLives) {
    std::string recorder = QV_SIGNAL_RECORDER;
    TaskProcess p(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(p, {recorder.c_str()}, {}, "root"));
    std::string seen;
    // Whole lines are compared, so "child 18" is not counted in "grandchild 18".
    auto lines = [&](const std::string& line) {
        auto all = linesOf(seen);
        return (int)std::count(all.begin(), all.end(), line);
    };
    auto starting = [&](const std::string& prefix) {
        int n = 0;
        for (const std::string& line : linesOf(seen)) n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    auto readUntil = [&](const std::function<bool()>& done) {
        return waitUntil([&] {
            char buffer[256];
            fds[1]->limitTo(1);
            // Checked before the read as well: bytes from an earlier call may already satisfy the
            // condition, and the read would then wait for output that need not come.
            if (done()) return true;
            ssize_t n = fds[1]->read(buffer, sizeof(buffer));
            if (n > 0) seen.append(buffer, (size_t)n);
            return done();
        }, 10000, 1);
    };
    auto ready = [&] { return starting("child ready ") == 1 && starting("grandchild ready ") == 1; };
    ASSERT_TRUE(readUntil(ready)) << seen;
    // SIGCONT is sent without another SIGCONT in front, so each process records 18 exactly once
    // here.
    EXPECT_EQ(0, p.signalProcessGroup(SIGCONT));
    ASSERT_TRUE(readUntil([&] { return lines("child 18") == 1 && lines("grandchild 18") == 1; })) << seen;
    EXPECT_EQ(0, p.signalProcessGroup(SIGTERM));
    ASSERT_TRUE(readUntil([&] { return lines("child 15") == 1 && lines("grandchild 15") == 1; })) << seen;
    ASSERT_TRUE(reapUntil([&] { return p.pid() == -1; }));
    // Cleared so that the ESRCH below can come only from this call; sendWithCont restores errno
    // after it has given root back.
    errno = 0;
    EXPECT_EQ(-1, p.signalProcessGroup(SIGTERM)) << "a reaped child gets nothing";
    EXPECT_EQ(ESRCH, errno);
    TearDown();

    // A child that left the group it led gets the signal alone.
    TaskProcess left(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(left, {recorder.c_str(), "leave"}, {}, "root"));
    // The counts must start from nothing for the second child, or the first one's ready lines
    // would satisfy the wait.
    seen.clear();
    ASSERT_TRUE(readUntil(ready)) << seen;
    int grandchild = 0;
    for (const std::string& line : linesOf(seen))
        if (line.compare(0, 17, "grandchild ready ") == 0) grandchild = std::stoi(line.substr(17));
    ASSERT_GT(grandchild, 0);
    // signalProcessGroup asks getpgid at the moment of the call. Signalled before the child has
    // left, the whole group would get the SIGTERM and the case would not be tested.
    ASSERT_TRUE(waitUntil([&] { return getpgid(left.pid()) != left.pid(); }, 10000));
    EXPECT_EQ(0, left.signalProcessGroup(SIGTERM));
    ASSERT_TRUE(readUntil([&] { return lines("child 15") == 1; })) << seen;
    // A marker after it: a SIGTERM sent to the group would have been taken
    // before it (the lower signal first).
    ASSERT_EQ(0, kill(grandchild, SIGCONT));
    ASSERT_TRUE(readUntil([&] { return lines("grandchild 18") == 1; })) << seen;
    EXPECT_EQ(0, lines("grandchild 15")) << seen;
    // The signal went to the child alone, so the grandchild still runs and has to be ended here.
    kill(grandchild, SIGKILL);
    EXPECT_TRUE(reapUntil([&] { return left.pid() == -1; }));
}

TEST_F(ChildrenTest, EachChildIsInTheFreezerGroupBeforeItsProgramRuns) {
    Tracking on(true);
    // The program reads the tasks file as nobody, which must be able to pass through the scratch
    // root.
    ASSERT_EQ(0, chmod(dir.root().c_str(), 0755));
    std::string group = dir.root() + "/11/22";
    ASSERT_EQ(0, mkdir((dir.root() + "/11").c_str(), 0755));
    ASSERT_EQ(0, mkdir(group.c_str(), 0755));
    dir.write("11/22/tasks", "");
    TaskProcess p(StarterProcess::TASK, &mgr, nullptr);
    // setpenv registers the child before initialize and the exec, so the file already holds the
    // pid when cat opens it.
    ASSERT_EQ(0, start(p, {"/bin/cat", (group + "/tasks").c_str()}, {}));
    std::string read = output(fds[1]);
    ASSERT_TRUE(reapUntil([&] { return p.pid() == -1; }));
    // pid() is -1 by now; startedPid() still has the number from the start.
    EXPECT_EQ(std::to_string(p.startedPid()) + "\n", read) << "its program read its own pid there";

    // No group, or a link in its place: logged, nothing made, the child runs.
    struct Row {
        const char* what;
        bool link;
    } rows[] = {{"no group", false}, {"a link", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The first row leaves no file, and the open fails because it never asks to create one.
        // The second puts a link there, which O_NOFOLLOW refuses. setpenv ignores the failed
        // registration, so the program runs in both.
        unlink((group + "/tasks").c_str());
        std::string target = dir.root() + "/elsewhere";
        if (row.link) {
            ASSERT_EQ(0, symlink(target.c_str(), (group + "/tasks").c_str()));
        }
        TearDown();
        TaskProcess q(StarterProcess::TASK, &mgr, nullptr);
        ASSERT_EQ(0, start(q, {"/usr/bin/env"}, {"RAN=1"}));
        EXPECT_EQ("RAN=1\n", output(fds[1]));
        ASSERT_TRUE(reapUntil([&] { return q.pid() == -1; }));
        EXPECT_NE(0, access(target.c_str(), F_OK));
        struct stat st;
        // lstat looks at the link itself; stat would follow it to a target that does not exist and
        // fail in both rows.
        EXPECT_EQ(row.link, lstat((group + "/tasks").c_str(), &st) == 0);
    }
}

TEST_F(ChildrenTest, TheGroupIsThawedBeforeEachSignalAndAReapedChildGetsNone) {
    std::string group = dir.root() + "/11/22";
    ASSERT_EQ(0, mkdir((dir.root() + "/11").c_str(), 0755));
    ASSERT_EQ(0, mkdir(group.c_str(), 0755));
    std::string state = dir.write("11/22/freezer.state", "FROZEN\n");
    for (bool tracking : {true, false}) {
        SCOPED_TRACE(tracking ? "tracking" : "no tracking");
        Tracking setting(tracking);
        TestEnv test_env;
        // Reaped on this thread, as the starter's loop does, so that the
        // exit hook has run before the process goes.
        test_env.setReaping(TestEnv::REAP_BY_SIGNAL);
        TaskProcess p(StarterProcess::TASK, &mgr, nullptr);
        TearDown();
        ASSERT_EQ(0, start(p, {"/bin/true"}, {}));
        // Kept now, because pid() gives -1 after the reaping. The program may have ended already,
        // but an unreaped child keeps its number and can still be signalled.
        pid_t pid = p.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(0, p.signalProcess(SIGCONT));
        EXPECT_EQ(0, p.signalProcess(SIGTERM));
        std::vector<std::string> calls;
        std::string text = test_env.journal().text();
        // Of a line about the state file only the first word is kept, such as "open"; a signal
        // line is kept whole, with pid and number.
        for (const std::string& line : linesOf(text))
            if (line.find("freezer.state") != std::string::npos || line.compare(0, 7, "signal ") == 0)
                calls.push_back(line.substr(0, line.find(' ')) + (line.compare(0, 7, "signal ") == 0 ? line.substr(6) : ""));
        std::string id = std::to_string(pid);
        // SIGCONT goes once by itself, and before every other signal.
        std::vector<std::string> expected;
        // With tracking this makes nine calls: open, write, close and 18 for the SIGCONT, then
        // open, write, close, 18 and 15 for the SIGTERM. Without it only the three signals remain.
        for (std::vector<std::string> sent : {std::vector<std::string>{"18"}, {"18", "15"}}) {
            if (tracking) expected.insert(expected.end(), {"open", "write", "close"});
            for (const std::string& sig : sent) expected.push_back("signal " + id + " " + sig);
        }
        EXPECT_EQ(expected, calls) << text;
        if (tracking) {
            EXPECT_EQ("THAWED\n", ScratchDir::readText(state));
        }
        ASSERT_TRUE(reapUntil([&] { return p.pid() == -1; }));
        int signals = test_env.journal().count("signal");
        EXPECT_EQ(-1, p.signalProcess(SIGKILL));
        EXPECT_EQ(-1, p.signalProcessGroup(SIGKILL));
        // Only signals are counted: signalProcess thaws the group before the process manager
        // refuses the reaped child, so file calls may still be added.
        EXPECT_EQ(signals, test_env.journal().count("signal")) << "no kill once it was reaped";
        dir.write("11/22/freezer.state", "FROZEN\n");
    }
}

// The kernel's freezer: the group's tasks file lists a child before its
// program runs, and a frozen group is thawed so that a signal can end it.
TEST_F(ChildrenTest, TheKernelsFreezerGroupHoldsTheChildAndIsThawedForItsSignal) {
    const std::string root = "/sys/fs/cgroup/freezer";
    struct stat st;
    if (stat((root + "/tasks").c_str(), &st) != 0) GTEST_SKIP() << "no cgroup v1 freezer at " << root;
    // The pid in the name keeps test runs at the same time out of each other's groups.
    std::string base = root + "/qvtest." + std::to_string(getpid());
    std::string group = base + "/11/22";
    if (mkdir(base.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a freezer group under " << root;
    ASSERT_EQ(0, mkdir((base + "/11").c_str(), 0755));
    ASSERT_EQ(0, mkdir(group.c_str(), 0755));
    // Whatever happens, nothing stays frozen or behind.
    struct Cleanup {
        std::string base, group;
        ~Cleanup() {
            // Thawed first, since a frozen process does not act even on SIGKILL. The groups are
            // removed last and from the inside out, because the kernel refuses to remove one that
            // still holds tasks or child groups.
            std::ofstream(group + "/freezer.state") << "THAWED\n";
            for (const std::string& pid : linesOf(ScratchDir::readText(group + "/tasks"))) kill(std::stoi(pid), SIGKILL);
            waitUntil([&] { return ScratchDir::readText(group + "/tasks").empty(); }, 10000);
            rmdir(group.c_str());
            rmdir((base + "/11").c_str());
            rmdir(base.c_str());
        }
    } cleanup{base, group};
    testStarter().qv_freezer_dir = base.c_str();
    Tracking on(true);

    TaskProcess reader(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(reader, {"/bin/cat", (group + "/tasks").c_str()}, {}, "root"));
    std::string listed = output(fds[1]);
    ASSERT_TRUE(reapUntil([&] { return reader.pid() == -1; }));
    // The line break put in front of both texts makes the match cover a whole line: pid 12 is not
    // found in 312.
    EXPECT_NE(std::string::npos, ("\n" + listed).find("\n" + std::to_string(reader.startedPid()) + "\n")) << listed;
    TearDown();

    TaskProcess held(StarterProcess::TASK, &mgr, nullptr);
    ASSERT_EQ(0, start(held, {QV_SIGNAL_RECORDER}, {}, "root"));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[256];
        fds[1]->limitTo(1);
        ssize_t n = fds[1]->read(buffer, sizeof(buffer));
        if (n > 0) seen.append(buffer, (size_t)n);
        // "grandchild ready" contains "child ready", so the line break in front is what tells the
        // child's own line apart.
        return ("\n" + seen).find("\nchild ready") != std::string::npos &&
               seen.find("grandchild ready") != std::string::npos;
    }, 10000, 1)) << seen;
    {
        // The stream has a scope of its own so that closing it writes the state out before the
        // wait begins.
        std::ofstream freeze(group + "/freezer.state");
        freeze << "FROZEN\n";
    }
    // The kernel reports FREEZING until every task of the group has stopped, so the state is
    // polled.
    ASSERT_TRUE(waitUntil([&] { return ScratchDir::readText(group + "/freezer.state") == "FROZEN\n"; }, 10000));
    EXPECT_EQ(0, held.signalProcessGroup(SIGTERM));
    EXPECT_TRUE(reapUntil([&] { return held.pid() == -1; })) << "thawed, it ended";
    EXPECT_EQ("THAWED\n", ScratchDir::readText(group + "/freezer.state"));
    // The grandchild is not this process's child and the reaping says nothing about it; the
    // group's task list shows when it is gone.
    EXPECT_TRUE(waitUntil([&] { return ScratchDir::readText(group + "/tasks").empty(); }, 10000))
        << "its grandchild ended with it";
}

// What a child writes on its talk-back pipe reaches the job manager from
// the loop; a task's process named by its instance is forgotten with it.
class PipeReader : public ChildSideMgr {
public:
    void readPipeFromTask(TaskProcess* process) override {
        char buffer[16] = {};
        // One byte less than the zeroed buffer is read, so the text always ends in a null.
        ssize_t n = process->processPipe(0)->read(buffer, sizeof(buffer) - 1);
        if (n > 0) read_text = buffer;
        // Ends the dispatcher the test is blocked in; the test then checks what was read.
        SingleThread::stop();
    }
    std::string read_text;
};

struct StopLoop : public SynchronizationEvent {
    void post_ready() override { SingleThread::stop(); }
};

TEST(TalkBackPipeTest, ItsBytesReachTheManagerAndTheInstanceForgetsItsProcess) {
    testStarter();  // the loop's timers are the starter's
    PipeReader mgr;
    TaskInstance instance(0);
    // On the heap, because the test ends by deleting it while the instance still lives. The
    // destructor clears the instance's pointer only if it names this very process.
    TaskProcess* p = new TaskProcess(StarterProcess::TASK, &mgr, &instance);
    instance.taskProcess(p);
    EXPECT_EQ(nullptr, p->processPipe(0));
    ASSERT_EQ(0, p->initPipe());
    EXPECT_EQ(nullptr, p->processPipe(2));
    ASSERT_EQ(4, p->processPipe(1)->write("ping", 4));
    // Bounded: the loop ends by itself if the bytes never reach the manager.
    StopLoop give_up;
    Timer limit;
    // post_ready stops the same loop after 10 seconds, and the empty read_text then fails the test
    // instead of hanging it.
    limit.enable(10000, &give_up);
    SingleThread::dispatcher();
    limit.cancel();
    EXPECT_EQ("ping", mgr.read_text);
    // The slot becomes null with the delete, so the destructor later closes only the read end.
    p->closePipe(1);
    EXPECT_EQ(nullptr, p->processPipe(1));
    delete p;
    EXPECT_EQ(nullptr, instance.taskProcess());
}

TEST(PrivilegedEnvironmentTest, TheOwnersLoaderShellAndInterpreterNamesAreLeftOut) {
    // The list pairs names to drop with near misses to keep: LDAP begins like LD_PRELOAD,
    // ENVIRONMENT like ENV. Of the two PATH entries the first is expected to stay, and an entry
    // without "=" is dropped.
    const char* envp[] = {"PATH=/bin",      "LD_PRELOAD=/tmp/x.so", "PATH=/tmp",        "BASH_FUNC_x%%=() { :; }",
                          "HOME=/home/a",   "BASH_ENV=/tmp/rc",     "PYTHONPATH=/tmp", "GCONV_PATH=/tmp",
                          "MALLOC_CHECK_=3", "IFS=x",               "noequals",        "LDAP=kept",
                          "ENVIRONMENT=kept", "QUIVR_STEP=1",       nullptr};
    char** kept = privilegedEnvironment(const_cast<char**>(envp));
    ASSERT_NE(nullptr, kept);
    std::vector<std::string> names;
    // The entries are copied into strings here, before the array is freed.
    for (char** e = kept; *e != nullptr; e++) names.push_back(*e);
    free(kept);
    EXPECT_EQ((std::vector<std::string>{"PATH=/bin", "HOME=/home/a", "LDAP=kept", "ENVIRONMENT=kept", "QUIVR_STEP=1"}),
              names);
}

}  // namespace
