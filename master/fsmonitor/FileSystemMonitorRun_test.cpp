// Quivr_master itself watching a small file system of the test (a tmpfs in
// the test's own mount namespace) that holds its log and execute folders:
// filling it past the suspend range drains the start daemon and mails, and
// emptying it again resumes the daemon and mails. The monitor's shortest
// period is a minute of real time, which is what this test waits for.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "MailSink.h"
#include "MasterRunTest.h"
#include "WholeFile.h"
#include "fwork/AllCommands.h"

namespace qvharness {
namespace {

const long long MIB = 1024 * 1024;
// A pass comes at most a minute after the change; the waits allow two.
const int PASS_WAIT_MS = 150000;

class FsMonitorRunTest : public MasterRunTest {
protected:
    FsMonitorRunTest() : sink(QV_MAIL_CAPTURE, tree.path("mail")) { config.set("MAIL_PROGRAM", sink.program()); }

    void SetUp() override {
        MasterRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        small = tree.path("small");
        ASSERT_EQ(0, mkdir(small.c_str(), 0755));
        ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m")) << strerror(errno);
        mounted = true;
        ASSERT_EQ(0, mkdir((small + "/execute").c_str(), 0755));
    }
    void TearDown() override {
        MasterRunTest::TearDown();
        if (mounted) umount2(small.c_str(), MNT_DETACH);
    }

    long long freeBytes() {
        struct statfs st;
        EXPECT_EQ(0, statfs(small.c_str(), &st));
        return (long long)st.f_bsize * (long long)st.f_bfree;
    }
    bool received(const FakePeer& peer, int code) {
        for (const Received& r : peer.journal())
            if (r.code == code) return true;
        return false;
    }
    std::vector<std::string> subjects() {
        std::vector<std::string> all;
        for (const MailSink::Message& m : sink.messages()) all.push_back(m.header("Subject"));
        return all;
    }

    MailSink sink;
    std::string small;
    bool mounted = false;
};

TEST_F(FsMonitorRunTest, AFullFileSystemDrainsTheStartDaemonAndItsRecoveryResumesIt) {
    long long free_now = freeBytes();
    config.set("LOG_DIRECTORY", small);
    config.set("EXECUTE", small + "/execute");
    config.set("FILESYSTEM_MONITOR_INTERVAL", "1");
    config.set("FILESYSTEM_SUSPEND_LOW", std::to_string(free_now - 4 * MIB));
    config.set("FILESYSTEM_SUSPEND_HIGH", std::to_string(free_now - 2 * MIB));
    FakePeer startd(block, "hostA");
    startd.answer(ControlLogCmd, FakePeer::Reply::ack(1));
    pid_t pid = startServing();
    // The daemon's port is taken only now: the start-up checks want it free.
    ASSERT_TRUE(startd.listen(9611));
    ASSERT_TRUE(waitUntil([&] { return journalOf("STARTD").find("start pid") != std::string::npos; }, 20000))
        << allText();
    EXPECT_TRUE(sink.messages().empty());

    std::string filler = small + "/filler";
    ASSERT_TRUE(writeWhole(filler, std::string(6 * MIB, 'x')));
    EXPECT_TRUE(waitUntil([&] { return received(startd, DrainCmd) && sink.messages().size() >= 1; }, PASS_WAIT_MS))
        << allText();
    EXPECT_FALSE(received(startd, ResumeCmd));
    ASSERT_EQ(1u, sink.messages().size());
    EXPECT_EQ("Quiverstack suspended", subjects()[0]);
    std::string body = sink.messages()[0].body();
    EXPECT_NE(std::string::npos, body.find("Directory(ies) =" + small + ", " + small + "/execute")) << body;
    EXPECT_NE(std::string::npos, body.find("\nStartd is being drained")) << body;

    ASSERT_EQ(0, unlink(filler.c_str()));
    EXPECT_TRUE(waitUntil([&] { return received(startd, ResumeCmd) && sink.messages().size() >= 2; }, PASS_WAIT_MS))
        << allText();
    EXPECT_EQ((std::vector<std::string>{"Quiverstack suspended", "Quiverstack resumed"}), subjects());

    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

struct StartShortCase {
    const char* name;
    const char* threshold;  // FILESYSTEM_<threshold>_LOW and _HIGH
    const char* subject;
    int status;  // -1: the master goes on serving
};

class FsMonitorStartShortTest : public FsMonitorRunTest, public ::testing::WithParamInterface<StartShortCase> {};

TEST_P(FsMonitorStartShortTest, AMasterStartedShortOfSpaceActsAtOnce) {
    const StartShortCase& c = GetParam();
    long long free_now = freeBytes();
    config.set("LOG_DIRECTORY", small);
    config.set(std::string("FILESYSTEM_") + c.threshold + "_LOW", std::to_string(free_now + 2 * MIB));
    config.set(std::string("FILESYSTEM_") + c.threshold + "_HIGH", std::to_string(free_now + 4 * MIB));
    pid_t pid = start({"-f"});
    ASSERT_TRUE(sink.waitForMessages(1, 30000)) << allText();
    EXPECT_EQ(c.subject, subjects()[0]);
    if (c.status >= 0) {
        EXPECT_EQ(c.status, programs.wait(pid, 30000)) << allText();
        return;
    }
    EXPECT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, FsMonitorStartShortTest,
    ::testing::Values(StartShortCase{"NotifyMailsAndServes", "NOTIFY", "File System Size Low", -1},
                      StartShortCase{"TerminateEndsTheMasterWithOne", "TERMINATE", "Quiverstack terminated", 1}),
    [](const ::testing::TestParamInfo<StartShortCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
