// The checks the in-process master makes on its terminal, with the test's
// Env: the version files and the kernel's socket tables are files of the
// test (its path map), so no listener of the machine decides anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "MasterFixture.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"

namespace qvharness {
namespace {

// SetUp builds the test's Env on top of the base fixture and check runs the terminal checks once;
// the tests judge by the log text it returns and by the shutdowns, detaches and spawns recorded.
class StartupChecksTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be looked at here before the tree is used.
        if (IsSkipped() || HasFatalFailure()) return;
        chmod(tree.path("communication").c_str(), 0777);
        env.reset(new TestEnv());
        // No daemon port is held.
        ASSERT_TRUE(writeWhole(tree.path("tcp"), "  sl  local_address rem_address   st\n"));
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
            env->fileCalls().mapPath(table, tree.path("tcp"));
        // Neither version file is created here: until a case writes one, its path leads to a
        // missing file.
        env->fileCalls().mapPath(Master::RESMGR_VERSION_FILE, tree.path("resmgr.vrmf"));
        env->fileCalls().mapPath(Master::SCHEDULER_VERSION_FILE, tree.path("scheduler.vrmf"));
    }
    void TearDown() override {
        env.reset();
        MasterFixture::TearDown();
    }

    // Runs the checks of a first start; what they logged.
    std::string check() {
        // The flag is 0 only while the checks run and is set to 1 before the log is read.
        master().NotFlag = 0;
        CapturedDefault captured(D_ALWAYS);
        master().write_to_stderr();
        master().NotFlag = 1;
        return captured.log().all();
    }

    std::unique_ptr<TestEnv> env;
};

struct VersionCase {
    const char* name;
    const char* resmgr;     // null: no such file
    const char* scheduler;
    bool refused;
};

class VersionFilesTest : public StartupChecksTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFilesTest, OnlyDifferentFirstLinesEndTheStart) {
    const VersionCase& c = GetParam();
    // Null leaves the file missing, while an empty string still creates it with no content, which
    // is a case of its own.
    if (c.resmgr) {
        ASSERT_TRUE(writeWhole(tree.path("resmgr.vrmf"), c.resmgr));
    }
    if (c.scheduler) {
        ASSERT_TRUE(writeWhole(tree.path("scheduler.vrmf"), c.scheduler));
    }
    ASSERT_NO_FATAL_FAILURE(readParameters());
    std::string text = check();
    const char* message = "different versions of the scheduler and resource manager are installed";
    if (c.refused) {
        EXPECT_NE(std::string::npos, text.find(message)) << text;
        EXPECT_NE(std::string::npos, text.find("Scheduler version = 5.2.0.0\n\tResource manager version = 5.1.0.0\n"))
            << text;
        EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
        EXPECT_EQ(1, master().recordedRc());
        EXPECT_EQ(0, master().detachCount());
    } else {
        EXPECT_EQ(std::string::npos, text.find(message)) << text;
        // That no shutdown comes can only be shown by waiting a while, so the limit is far shorter
        // than the 20000 allowed for one that must come.
        EXPECT_EQ(0, master().waitForShutdowns(1, 50)) << text;
        EXPECT_EQ(1, master().detachCount()) << text;
        EXPECT_NE(std::string::npos, text.find("ResourceManager = hostB\n")) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFilesTest,
    ::testing::Values(VersionCase{"OnlyTheResourceManagersFile", "5.1.0.0\n", nullptr, false},
                      VersionCase{"SameFirstLines", "5.1.0.0\nbuilt Monday\n", "5.1.0.0\nbuilt Friday\n", false},
                      VersionCase{"DifferentFirstLines", "5.1.0.0\n", "5.2.0.0\n", true},
                      VersionCase{"AnEmptyFile", "", "5.2.0.0\n", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(StartupChecksTest, ADaemonThatCannotRunEndsTheStartBeforeAnythingRuns) {
    config.set("SCHEDD", "");
    ASSERT_NO_FATAL_FAILURE(readParameters());
    std::string text = check();
    EXPECT_NE(std::string::npos, text.find("Quivr_schedd not specified in config file.")) << text;
    EXPECT_NE(std::string::npos, text.find("Quiverstack will be terminated.\n")) << text;
    EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
    EXPECT_EQ(1, master().recordedRc());
    EXPECT_EQ(0, master().detachCount());
    // The log alone would not show that the refusal came before any program was started; the empty
    // spawn list does.
    EXPECT_TRUE(env->spawns().empty());
}

}  // namespace
}  // namespace qvharness
