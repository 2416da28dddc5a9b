// Child processes in a threaded process: a signal thread takes SIGCHLD and
// the process manager reaps on a thread of its own, while the test's threads
// start children, popen and system at the same time.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "support/SignalThreadEnvironment.h"
#include "thread/Env.h"
#include "thread/Thread.h"
#include "util/Process.h"
#include "util/ProcessMgr.h"

namespace {

class Counted : public Process {
public:
    explicit Counted(std::atomic<int>* ended) : ended(ended) {}
    void terminated() override {
        ended_on = Thread::currentThreadId();
        ended->fetch_add(1);
    }
    std::atomic<int>* ended;
    int ended_on = -1;
};

class ThreadedProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }, 30000));
    }
};

TEST_F(ThreadedProcessTest, TwoHundredChildrenEndingAtOnceAreAllReaped) {
    const int N = 200;
    FileDesc* release[2];
    ASSERT_EQ(0, FileDesc::pipe(release));
    std::unique_ptr<FileDesc> devnull(FileDesc::open("/dev/null", O_WRONLY));
    ASSERT_TRUE(devnull);
    std::atomic<int> ended{0};
    std::vector<std::unique_ptr<Counted>> children;
    std::vector<std::unique_ptr<Event>> events;
    for (int i = 0; i < N; ++i) {
        children.emplace_back(new Counted(&ended));
        events.emplace_back(new Event);
        // Each waits on the same pipe, so that all end when it closes.
        FileDesc* slots[3] = {release[0], devnull.get(), devnull.get()};
        std::string code = std::to_string(i % 100);
        const char* argv[] = {"probe", "stdin-exit", code.c_str(), nullptr};
        ASSERT_EQ(0, children.back()->open(events.back().get(), slots, probePath(), argv)) << i;
    }
    delete release[0];
    EXPECT_EQ(N, Process::manager->running());
    EXPECT_EQ(0, ended.load());
    delete release[1];

    ASSERT_TRUE(pumpUntil([&] { return ended.load() == N; }, 60000)) << ended.load() << " reaped";
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(posted(*events[i], 10000)) << i;
        int status = events[i]->getCode();
        ASSERT_TRUE(WIFEXITED(status)) << i;
        EXPECT_EQ(i % 100, WEXITSTATUS(status)) << i;
        EXPECT_EQ(-1, children[i]->pid());
        EXPECT_NE(Thread::currentThreadId(), children[i]->ended_on);
    }
    EXPECT_EQ(0, Process::manager->running());
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));  // no zombie, no child left at all
    EXPECT_EQ(ECHILD, errno);
}

// Through the system's Env the signal thread's reaper takes a child once.
TEST_F(ThreadedProcessTest, TheSystemEnvReapsAChildOnce) {
    EXPECT_EQ(&Env::system(), &Env::current());
    std::atomic<int> ended{0};
    Counted child(&ended);
    Event exited;
    const char* argv[] = {"probe", "exit", "5", nullptr};
    ASSERT_EQ(0, child.open(&exited, nullptr, probePath(), argv));
    ASSERT_TRUE(posted(exited, 10000));
    Process::handle(SIGCHLD);
    EXPECT_EQ(1, ended.load());
    EXPECT_EQ(5, WEXITSTATUS(exited.getCode()));
    EXPECT_NE(Thread::currentThreadId(), child.ended_on);
}

TEST_F(ThreadedProcessTest, PopenAndSystemKeepTheirChildren) {
    FILE* pipe = popen("exit 3", "r");
    ASSERT_NE(nullptr, pipe);
    EXPECT_EQ("", readAll(fileno(pipe)));
    // The popen child has ended (its output closed) and waits to be
    // collected by pclose; reaping our own children must leave it alone.
    std::atomic<int> system_failures{0};
    std::thread other([&] {
        for (int i = 0; i < 10; ++i)
            if (system("exit 5") != (5 << 8)) system_failures.fetch_add(1);
    });
    std::atomic<int> ended{0};
    for (int i = 0; i < 20; ++i) {
        Counted p(&ended);
        Event exited;
        const char* argv[] = {"probe", "exit", "0", nullptr};
        ASSERT_EQ(0, p.open(&exited, nullptr, probePath(), argv));
        ASSERT_TRUE(posted(exited));
    }
    other.join();
    EXPECT_EQ(0, system_failures.load());
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST_F(ThreadedProcessTest, ManyThreadsStartChildrenAtOnce) {
    const int THREADS = 8, EACH = 25;
    std::atomic<int> ended{0}, wrong{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < THREADS; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                Counted p(&ended);
                Event exited;
                std::string code = std::to_string((t * EACH + i) % 256);
                const char* argv[] = {"probe", "exit", code.c_str(), nullptr};
                if (p.open(&exited, nullptr, probePath(), argv) != 0 || !posted(exited) ||
                    WEXITSTATUS(exited.getCode()) != (t * EACH + i) % 256 || p.waitStatus() != exited.getCode())
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : starters) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(THREADS * EACH, ended.load());
}

// The exit event is posted after terminated() returned, so a waiter may
// delete the Process as soon as it wakes.
class Noting : public Process {
public:
    void terminated() override { note = std::string("ended ") + std::to_string(waitStatus()); }
    std::string note;
};

TEST_F(ThreadedProcessTest, WaiterMayDeleteTheProcessOnceItsEventIsPosted) {
    for (int i = 0; i < 50; ++i) {
        Noting* p = new Noting;
        Event exited;
        const char* argv[] = {"probe", "exit", "1", nullptr};
        ASSERT_EQ(0, p->open(&exited, nullptr, probePath(), argv));
        ASSERT_TRUE(posted(exited));
        EXPECT_EQ("ended 256", p->note);
        delete p;
    }
}

TEST_F(ThreadedProcessTest, KilledChildReportsItsSignal) {
    Process p;
    Event exited;
    const char* argv[] = {"probe", "sleep", "20000", nullptr};
    ASSERT_EQ(0, p.open(&exited, nullptr, probePath(), argv));
    EXPECT_EQ(0, p.kill(SIGKILL));
    ASSERT_TRUE(posted(exited));
    ASSERT_TRUE(WIFSIGNALED(exited.getCode()));
    EXPECT_EQ(SIGKILL, WTERMSIG(exited.getCode()));
}

}  // namespace
