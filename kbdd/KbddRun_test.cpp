// The real keyboard idle daemon against a real X server (Xvfb, in the
// test's namespaces) and the fake start daemon of its machine.
#include <signal.h>

#include <chrono>
#include <thread>

#include "KbddRunTest.h"
#include "support/WaitUntil.h"

namespace kbddtest {
namespace {

using qvharness::ChildPrograms;

// Input every half second for `ms`, as a user at work gives it.
void keepMoving(KbddRunTest& test, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(test.movePointer());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// While the user is at work one datagram comes per period, each with a
// verified credential; once input stops, none.
TEST_F(KbddRunTest, ActivityGivesOneDatagramPerPeriodAndIdleNone) {
    ASSERT_TRUE(fakes.start(HOST)) << shown();
    ASSERT_TRUE(startDisplay());
    pid_t kbdd = startKbdd();
    ASSERT_GT(kbdd, 0);
    ASSERT_TRUE(logHas("Connection completed on ':0'", 20000)) << shown();
    size_t before = datagrams();
    auto start = std::chrono::steady_clock::now();
    keepMoving(*this, 5000);
    int seconds = (int)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                      .count();
    ASSERT_TRUE(qvharness::waitUntil([&] { return datagrams() >= before + 2; }, 10000)) << shown();
    size_t sent = datagrams() - before;
    // One per period: never more than the polls the time held (and one
    // more for a datagram of the poll under way at the start).
    EXPECT_LE(sent, (size_t)seconds + 2) << shown();
    for (const std::string& line : fakes.keyboardDatagrams(HOST)) {
        EXPECT_NE(std::string::npos, line.find("from=hostB ")) << line;
        EXPECT_NE(std::string::npos, line.find(" user=root")) << line;
    }
    // A poll within the period of the last input may still send.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t idle_start = datagrams();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(idle_start, datagrams()) << shown();
    EXPECT_GE(logCount("screen saver idle time = 2 seconds"), 1) << shown();
    EXPECT_EQ(ChildPrograms::STILL_RUNNING, programs.wait(kbdd, 0));
}

// Started before the display: no connection and no datagram; once the
// display is up the set-up is tried again when the counter comes round
// (every 2 polls) and the datagrams come. A lost display ends the daemon.
TEST_F(KbddRunTest, RetriesTheDisplayAndEndsWhenItIsLost) {
    ASSERT_TRUE(fakes.start(HOST)) << shown();
    pid_t kbdd = startKbdd();
    ASSERT_GT(kbdd, 0);
    ASSERT_TRUE(logHas("Could not open display", 20000)) << shown();
    ASSERT_TRUE(qvharness::waitUntil([&] { return logCount("Could not open display") >= 2; }, 20000)) << shown();
    EXPECT_EQ(0u, datagrams());
    ASSERT_TRUE(startDisplay());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (datagrams() == 0 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(movePointer());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_GT(datagrams(), 0u) << shown();
    EXPECT_EQ(1, logCount("Connection completed on ':0'")) << shown();

    killDisplay();
    int status = programs.wait(kbdd, 20000);
    EXPECT_EQ(1, status) << shown();
    EXPECT_EQ(1, logCount("Got X I/O Error, errno = ")) << shown();
    EXPECT_EQ(1, logCount(", XScreenSaverInfo will exit this process.")) << shown();
}

// Without a start daemon the polls go on and the daemon stays up; SIGTERM
// ends it with its line and status 0.
TEST_F(KbddRunTest, WithoutStartDaemonPollsGoOnAndSigtermEnds) {
    ASSERT_TRUE(startDisplay());
    pid_t kbdd = startKbdd();
    ASSERT_GT(kbdd, 0);
    ASSERT_TRUE(logHas("Connection completed on ':0'", 20000)) << shown();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logCount("Not idle") < 3 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(movePointer());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GE(logCount("Not idle"), 3) << shown();
    EXPECT_EQ(ChildPrograms::STILL_RUNNING, programs.wait(kbdd, 0));
    ASSERT_TRUE(programs.signal(kbdd, SIGTERM));
    EXPECT_EQ(0, programs.wait(kbdd, 20000)) << shown();
    EXPECT_EQ(1, logCount("Received SIGTERM. Exiting Keybdd.")) << shown();
}

}  // namespace
}  // namespace kbddtest
