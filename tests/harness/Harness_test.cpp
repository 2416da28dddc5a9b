// The harness's own tools: loopback blocks that parallel tests never share,
// the private tree and its removal, child programs ended by pid, bounded
// waits for a port and a log line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "ChildPrograms.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestTree.h"
#include "Waiting.h"
#include "fwork/HostMap.h"
#include "fwork/QvSocket.h"

using namespace qvharness;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Blocks held at the same time differ even when they start from the same
// label; a block given up is free again.
TEST(LoopbackBlockTest, BlocksHeldAtOnceNeverMeetAndAreFreedWithTheirHolder) {
    std::string label = LoopbackBlock::currentTestName();
    std::string first_prefix;
    {
        LoopbackBlock first(label), second(label), third(label);
        std::set<std::string> prefixes{first.prefix(), second.prefix(), third.prefix()};
        EXPECT_EQ(3u, prefixes.size());
        first_prefix = first.prefix();
        EXPECT_EQ(0u, first_prefix.rfind("127.", 0));
        EXPECT_EQ(first.port(), second.port()) << "the port follows the label, not the claim";
    }
    LoopbackBlock again(label);
    EXPECT_EQ(first_prefix, again.prefix());
}

// The host map the block writes is one the framework loads.
TEST(LoopbackBlockTest, HostMapOfTheBlockLoadsInTheFramework) {
    LoopbackBlock block(LoopbackBlock::currentTestName());
    EXPECT_EQ(block.address(1), block.addHost("hostA"));
    EXPECT_EQ(block.address(2), block.addHost("hostB"));
    EXPECT_EQ(block.address(1), block.addHost("hostA")) << "a name keeps its address";
    EXPECT_EQ("hostB", block.hostOf(block.address(2)));
    EXPECT_EQ("", block.addressOf("hostC"));

    TestTree tree("hostmap");
    ASSERT_TRUE(block.writeHostMap(tree.path("hosts")));
    HostMap map;
    ASSERT_EQ(0, map.load(tree.path("hosts").c_str()));
    std::vector<HostAddress> b = map.addressesOf("hostB");
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ(block.address(2), b[0].text().c_str());
}

// The tree has its four folders and goes with everything in it; a link to
// something outside is removed, never followed.
TEST(TestTreeTest, FoldersAreMadeAndRemovedWithoutFollowingLinks) {
    TestTree outside("outside");
    std::ofstream(outside.path("keep")) << "kept\n";
    std::string root;
    {
        TestTree tree("tree/with odd*name");
        ASSERT_TRUE(tree.ok());
        root = tree.root();
        EXPECT_EQ(std::string::npos, root.find('*'));
        for (const std::string& dir : {tree.log(), tree.spool(), tree.execute(), tree.communication()})
            EXPECT_TRUE(exists(dir)) << dir;
        ASSERT_EQ(0, mkdir(tree.path("spool/job.1").c_str(), 0700));
        std::ofstream(tree.path("spool/job.1/data")) << "x\n";
        ASSERT_EQ(0, symlink(outside.root().c_str(), tree.path("execute/link").c_str()));
    }
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(exists(outside.path("keep")));
}

// Programs end as they end, or are ended by pid; nothing else is touched.
TEST(ChildProgramsTest, ProgramsAreStartedAndEndedByPid) {
    TestTree tree("children");
    ChildPrograms programs;
    pid_t three = programs.start({"/bin/sh", "-c", "exit 3"});
    pid_t echo = programs.start({"/bin/sh", "-c", "echo \"$QV_HARNESS_WORD\"; echo oops >&2"},
                                ProgramOptions{tree.path("out"), tree.path("err"),
                                               {"QV_HARNESS_WORD=two words"}});
    pid_t missing = programs.start({"/nonexistent/program"}, ProgramOptions{"", tree.path("miss"), {}});
    pid_t sleeper = programs.start({"/bin/sleep", "30"});
    ASSERT_GT(three, 0);
    ASSERT_GT(sleeper, 0);

    EXPECT_EQ(3, programs.wait(three, 10000));
    EXPECT_EQ(0, programs.wait(echo, 10000));
    EXPECT_EQ("two words\n", LogWatch(tree.path("out")).text());
    EXPECT_EQ("oops\n", LogWatch(tree.path("err")).text());
    EXPECT_EQ(127, programs.wait(missing, 10000));
    EXPECT_EQ(1, LogWatch(tree.path("miss")).count("cannot be executed"));

    EXPECT_EQ(ChildPrograms::STILL_RUNNING, programs.wait(sleeper, 50));
    EXPECT_TRUE(programs.running(sleeper));
    EXPECT_FALSE(programs.signal(getpid(), 0)) << "only the set's own children";
    EXPECT_FALSE(programs.signal(three, SIGTERM)) << "never a reaped pid";
    programs.stopAll();
    EXPECT_FALSE(programs.running(sleeper));
    EXPECT_EQ(ChildPrograms::SIGNALLED + SIGKILL, programs.wait(sleeper, 0));
}

TEST(ChildProgramsTest, SignalReachesTheChild) {
    ChildPrograms programs;
    pid_t sleeper = programs.start({"/bin/sleep", "30"});
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(programs.signal(sleeper, SIGTERM));
    EXPECT_EQ(ChildPrograms::SIGNALLED + SIGTERM, programs.wait(sleeper, 10000));
}

// A port is seen open once something listens on it, on that address only.
TEST(WaitingTest, PortIsSeenOnceItListens) {
    LoopbackBlock block(LoopbackBlock::currentTestName());
    EXPECT_FALSE(portListening(block.address(1), block.port()));
    EXPECT_FALSE(waitForPort(block.address(1), block.port(), 30));
    QvSocket socket(AF_INET, SOCK_STREAM);
    struct sockaddr_in at = block.inet(1, block.port());
    ASSERT_EQ(0, socket.bind(reinterpret_cast<struct sockaddr*>(&at), sizeof(at)));
    EXPECT_FALSE(portListening(block.address(1), block.port())) << "bound is not listening";
    ASSERT_EQ(0, socket.listen(1));
    EXPECT_TRUE(waitForPort(block.address(1), block.port(), 5000));
    EXPECT_FALSE(portListening(block.address(2), block.port()));
}

TEST(WaitingTest, LogLineWrittenLaterIsFound) {
    TestTree tree("logwatch");
    LogWatch log(tree.path("log/daemon.log"));
    EXPECT_EQ(-1, log.find("ready"));
    EXPECT_FALSE(log.waitForLine("ready", 20));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(log.path, std::ios::app) << "starting\nready now\n";
    });
    EXPECT_TRUE(log.waitForLine("ready", 10000));
    writer.join();
    EXPECT_EQ(1, log.find("ready"));
    EXPECT_EQ(2, (int)log.lines().size());
}

}  // namespace
