// The framework's self-check program as the system runs it: no arguments,
// no configuration, its own free ports on 127.0.0.1. It must pass, and its
// report must show the retries made while its receiver was down.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "LogWatch.h"
#include "TestTree.h"

using namespace qvharness;

namespace {

// Whether user 65534 can run `program` (every folder on its path open).
bool canRunAsNobody(const char* program) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(access(program, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Run as the test's user and, when the test runs as root, as an ordinary
// user too: the check needs no privilege.
struct Runner {
    const char* name;
    std::vector<std::string> prefix;  // put before the program
};

void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.name; }

class SelfCheckTest : public ::testing::TestWithParam<Runner> {};

TEST_P(SelfCheckTest, PassesOnBuiltInDefaults) {
    const Runner& runner = GetParam();
    bool other_user = !runner.prefix.empty();
    if (other_user && geteuid() != 0) {
        GTEST_SKIP() << "switching users needs root";
    }
    if (other_user && !canRunAsNobody(QV_SELFCHECK)) {
        GTEST_SKIP() << "the build tree is not open to other users";
    }
    TestTree tree("selfcheck");
    ASSERT_TRUE(tree.ok());
    if (other_user) {
        ASSERT_EQ(0, chmod(tree.root().c_str(), 01777));
    }
    ChildPrograms programs;
    LogWatch report(tree.path("report")), errors(tree.path("errors"));
    // Its folder for the logs goes in the tree, so nothing is left behind;
    // a master file that does not exist shows it reads none.
    std::vector<std::string> command = runner.prefix;
    command.push_back(QV_SELFCHECK);
    pid_t check = programs.start(
        command,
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

INSTANTIATE_TEST_SUITE_P(
    Users, SelfCheckTest,
    ::testing::Values(Runner{"TheTestsUser", {}},
                      Runner{"Nobody",
                             {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}}),
    [](const ::testing::TestParamInfo<Runner>& info) { return std::string(info.param.name); });

}  // namespace
