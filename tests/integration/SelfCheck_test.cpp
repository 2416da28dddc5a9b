// The framework's self-check program as the system runs it: no arguments,
// no configuration, its own free ports on 127.0.0.1. It must pass, and its
// report must show the retries made while its receiver was down.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "ChildPrograms.h"
#include "LogWatch.h"
#include "TestTree.h"

using namespace qvharness;

namespace {

TEST(SelfCheckTest, PassesOnBuiltInDefaults) {
    TestTree tree("selfcheck");
    ASSERT_TRUE(tree.ok());
    ChildPrograms programs;
    LogWatch report(tree.path("report")), errors(tree.path("errors"));
    // Its folder for the logs goes in the tree, so nothing is left behind;
    // a master file that does not exist shows it reads none.
    pid_t check = programs.start(
        {QV_SELFCHECK},
        ProgramOptions{report.path, errors.path,
                       {"TMPDIR=" + tree.root(), "QUIVR_CONFIG=" + tree.path("no-master-file")}});
    ASSERT_GT(check, 0);
    // The check bounds itself to about 20 s; a slow (sanitizer) build gets more.
    EXPECT_EQ(0, programs.wait(check, 90000)) << report.text() << errors.text();
    EXPECT_EQ(1, report.count("qvselfcheck: PASSED")) << report.text();
    EXPECT_GE(report.count("the receiver is not running yet"), 1) << report.text();
    EXPECT_EQ(3, report.count("delivered and acknowledged (")) << report.text();
    EXPECT_EQ(0, errors.count("FAILED"));
    // A check that passed removes its logs' folder.
    DIR* dir = opendir(tree.root().c_str());
    ASSERT_NE(nullptr, dir);
    int left = 0;
    while (struct dirent* entry = readdir(dir))
        if (std::string(entry->d_name).rfind("qvselfcheck.", 0) == 0) left++;
    closedir(dir);
    EXPECT_EQ(0, left);
}

}  // namespace
