// The keyboard idle daemon's parameters and polls in one process: the X
// calls are answered by a test platform (KbddLinux with its X members
// replaced), the polls run on the daemon's own timer, moved by the test
// clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "Kbdd.h"
#include "KbddLinux.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"

namespace {

// What the test's X server does, and what was asked of it.
struct TestXServer {
    bool opens = true;       // XOpenDisplay gives a display
    bool extension = true;   // the screen saver extension is there
    bool allocates = true;   // the information block can be had
    bool answers = true;     // the idle query succeeds
    unsigned long idle_ms = 0;
    int polls_setting = 0;
    int open_calls = 0;
    int close_calls = 0;
    int queries = 0;
    int open_now() const { return displays_opened - close_calls; }
    int displays_opened = 0;
};
TestXServer server;
char display_object;  // the address the test's displays stand for

class TestPlatform : public KbddLinux {
protected:
    Display* xOpenDisplay(const char*) override {
        server.open_calls++;
        if (!server.opens) return nullptr;
        server.displays_opened++;
        return reinterpret_cast<Display*>(&display_object);
    }
    void xCloseDisplay(Display*) override { server.close_calls++; }
    void xSetIOErrorHandler(XIOErrorHandler) override {}
    bool xQueryExtension(Display*) override { return server.extension; }
    XScreenSaverInfo* xAllocInfo() override {
        return server.allocates ? static_cast<XScreenSaverInfo*>(calloc(1, sizeof(XScreenSaverInfo))) : nullptr;
    }
    void xFree(XScreenSaverInfo* info) override { free(info); }
    bool xQueryInfo(Display*, Window, XScreenSaverInfo* info) override {
        server.queries++;
        if (!server.answers || !server.extension) return false;
        info->idle = server.idle_ms;
        return true;
    }
    int xDefaultScreen(Display*) override { return 0; }
    Window xRootWindow(Display*, int) override { return 1; }
    int pollsPerUpdateSetting() override { return server.polls_setting; }
};

KbddLinux* makeTestPlatform() { return new TestPlatform(); }

class TestKbdd : public Kbdd {
public:
    int frequency_setting = 0;
    int datagrams = 0;
    void update_startd() override { datagrams++; }
    TestPlatform* testPlatform() { return static_cast<TestPlatform*>(platform); }

protected:
    int pollingFrequencySetting() override { return frequency_setting; }
};

class KbddPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = TestXServer();
        setKbddLinuxMaker(makeTestPlatform);
        kbdd.reset(new TestKbdd());
        kbdd->useBuiltInDefaults();
    }
    void TearDown() override {
        kbdd.reset();
        setKbddLinuxMaker(nullptr);
    }
    // The daemon's start-up as the framework runs it (config).
    void start(int polls_setting, int frequency_setting) {
        server.polls_setting = polls_setting;
        kbdd->frequency_setting = frequency_setting;
        kbdd->config();
    }
    KbddLinux& platform() { return *static_cast<KbddLinux*>(kbdd->getPlatform()); }
    // One period of the timer: one poll.
    void poll() { ASSERT_TRUE(env.advance(kbdd->pollingFrequencyMs())); }

    TestEnv env;  // before the daemon: its timer counts on the test clock
    std::unique_ptr<TestKbdd> kbdd;
};

struct ParamsCase {
    int polls_setting;
    int frequency_setting;
    int polls;
    int period_ms;
    std::vector<std::string> lines;
};

class KbddParamsTest : public KbddPollTest, public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(KbddParamsTest, SettingsGiveThePollsAndThePeriod) {
    const ParamsCase& c = GetParam();
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    start(c.polls_setting, c.frequency_setting);
    EXPECT_EQ(c.polls, platform().pollsPerUpdate());
    EXPECT_EQ(c.period_ms, kbdd->pollingFrequencyMs());
    EXPECT_EQ(c.period_ms, kbdd->timerInterval());
    for (const std::string& line : c.lines) EXPECT_EQ(1, captured.log().count(line)) << line << captured.log().all();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, KbddParamsTest,
    ::testing::Values(
        ParamsCase{0, 0, 24, 5000,
                   {"Set POLLS_PER_UPDATE to 24\n", "Set POLLING_FREQENCY to 5\n",
                    "***          QUIVR_KBDD STARTING UP          ***\n"}},
        ParamsCase{-3, -3, 24, 5000,
                   {"POLLS_PER_UPDATE -3 is below 1: the default, 24, is used.\n",
                    "POLLING_FREQUENCY -3 is below 1 second: the default, 5, is used.\n",
                    "Set POLLS_PER_UPDATE to 24\n", "Set POLLING_FREQENCY to 5\n"}},
        ParamsCase{2, 3000000, 2, 2147483000,
                   {"POLLING_FREQUENCY 3000000 is more seconds than the timer can count: 2147483 is used.\n",
                    "Set POLLING_FREQENCY to 2147483\n"}},
        ParamsCase{7, 2, 7, 2000, {"Set POLLS_PER_UPDATE to 7\n", "Set POLLING_FREQENCY to 2\n"}}));

// A reread with a new frequency changes the timer at once: the next poll
// comes after the new period.
TEST_F(KbddPollTest, SighupChangesTheTimerAtOnce) {
    server.idle_ms = 0;
    start(0, 0);
    kbdd->frequency_setting = 2;
    CapturedDefault captured(D_ALWAYS);
    kbdd->handleSighup();
    EXPECT_EQ(1, captured.log().count("SIGHUP received: rereading config files.\n"));
    EXPECT_EQ(2000, kbdd->timerInterval());
    ASSERT_TRUE(env.advance(2000));
    EXPECT_EQ(1, kbdd->datagrams);
}

// The user counts as active while idle for less than the period; each
// active poll sends one datagram.
TEST_F(KbddPollTest, IdleBelowThePeriodSendsOneDatagramPerPoll) {
    struct Case {
        unsigned long idle_ms;
        int datagrams;
    };
    start(0, 0);
    int expected = 0;
    for (const Case& c : {Case{4999, 1}, Case{5000, 0}, Case{0, 1}, Case{100, 1}, Case{60000, 0}}) {
        server.idle_ms = c.idle_ms;
        poll();
        expected += c.datagrams;
        EXPECT_EQ(expected, kbdd->datagrams) << "idle " << c.idle_ms;
        EXPECT_EQ((int)c.idle_ms, platform().idleMs());
    }
    // The set-up succeeded at the first poll, which ran the idle test too.
    EXPECT_EQ(1, server.open_calls);
    EXPECT_EQ(5, server.queries);
}

// Without a display the set-up is tried every PollsPerUpdate polls, and
// a connection left by an attempt that did not finish is closed by the
// next attempt.
TEST_F(KbddPollTest, SetUpIsRetriedWithoutLeakingDisplays) {
    struct Case {
        bool opens;
        bool allocates;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.opens ? "no information block" : "no display");
        server = TestXServer();
        server.opens = c.opens;
        server.allocates = c.allocates;
        kbdd.reset();
        kbdd.reset(new TestKbdd());
        kbdd->useBuiltInDefaults();
        CapturedDefault captured(D_ALWAYS);
        start(0, 0);
        std::vector<int> attempts;
        for (int n = 1; n <= 50; n++) {
            int before = server.open_calls;
            poll();
            if (server.open_calls != before) attempts.push_back(n);
            EXPECT_LE(server.open_now(), 1) << "poll " << n;
        }
        EXPECT_EQ((std::vector<int>{1, 25, 49}), attempts);
        EXPECT_EQ(0, kbdd->datagrams);
        EXPECT_EQ(0, server.queries);
        if (!c.opens) EXPECT_EQ(3, captured.log().count("Could not open display\n"));
        else EXPECT_EQ(3, captured.log().count("Unable to allocate XScreenSaverInfo storage"));
        kbdd.reset();
        EXPECT_EQ(0, server.open_now());
    }
}

// A failed idle query writes its line to standard output, disables the
// monitor and closes the display; the set-up comes back when the counter
// comes round (POLLS_PER_UPDATE 3 here), and the set-up that succeeds runs
// the idle test in the same poll.
TEST_F(KbddPollTest, FailedIdleQueryDisablesTheMonitorUntilTheNextSetUp) {
    start(3, 0);
    poll();  // poll 1: set-up, active
    EXPECT_EQ(1, kbdd->datagrams);
    EXPECT_EQ(1, platform().monitorEnabled());
    // The counter stays at 1 while the monitor is enabled.
    server.answers = false;
    testing::internal::CaptureStdout();
    poll();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Display DOES NOT supports ScreenSaverExtension\n", out);
    EXPECT_EQ(0, platform().monitorEnabled());
    EXPECT_EQ(0, server.open_now());
    EXPECT_EQ(1, kbdd->datagrams);
    server.answers = true;
    // Polls count 1 -> 2, 2 -> 0: no set-up yet; the next (counter 0) sets up.
    poll();
    poll();
    EXPECT_EQ(1, server.open_calls);
    EXPECT_EQ(1, kbdd->datagrams);
    poll();
    EXPECT_EQ(2, server.open_calls);
    EXPECT_EQ(1, platform().monitorEnabled());
    EXPECT_EQ(2, kbdd->datagrams) << "the set-up's poll ran the idle test";
    EXPECT_EQ(1, server.open_now());
}

}  // namespace
