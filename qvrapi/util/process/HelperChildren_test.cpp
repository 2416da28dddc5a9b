// The framework's helper runs in a process whose signal thread reaps the
// process manager's children, as a threaded daemon's does: the configurator
// a program runs when it finds no configuration and a timed helper (mail,
// the RAS merge) started side by side each get their own exit status, both
// start with the signal state of a fresh program, and no child is left.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>

#include "ProcessTestSupport.h"
#include "config/InstallationEnvironment.h"
#include "config/ShmConfigurationReader.h"
#include "support/PrivateIpc.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "util/Process.h"
#include "util/ProcessMgr.h"
#include "util/TimedChild.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HelperChildrenTest, ConfiguratorAndTimedHelperSideBySideGetTheirOwnStatus) {
    const int kRounds = 10;
    // No segment of the host is looked at where a namespace of its own can be had.
    privateIpcNamespace();
    ScratchDir dir;
    // No segment is published for this master file, so every read runs the
    // configurator, which reports the signal state it started with and fails.
    std::string master = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    std::string configurator =
        dir.write("configurator", std::string("#!/bin/sh\n\"") + probePath() + "\" sigstate\nsleep 0.02\nexit 8\n");
    ASSERT_EQ(0, chmod(configurator.c_str(), 0755));
    ShmConfigurationReader::setConfiguratorProgram(configurator.c_str());
    setenv("QUIVR_CONFIG", master.c_str(), 1);

    std::atomic<int> helperWrong{0};
    std::string helperFault;
    std::thread helper([&] {
        for (int i = 0; i < kRounds; ++i) {
            const char* argv[] = {"probe", "exit", "3", nullptr};
            string output, why;
            int rc = TimedChild::run(probePath(), argv, string(), 30, output, why);
            if (rc != -1 || std::string(why.c_str()) != "exited with status 3") {
                if (helperWrong.fetch_add(1) == 0) helperFault = why.c_str();
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        string errors;
        EXPECT_FALSE(ShmConfigurationReader::read(InstallationEnvironment(), errors)) << i;
        std::string text = errors.c_str();
        EXPECT_TRUE(contains(text, configurator + " ended with 8\n")) << i << ": " << text;
        EXPECT_TRUE(contains(text, "blocked=0 sigpipe=default")) << i << ": " << text;
    }
    helper.join();
    EXPECT_EQ(0, helperWrong.load()) << "the timed helper: " << helperFault;

    unsetenv("QUIVR_CONFIG");
    ShmConfigurationReader::setConfiguratorProgram(nullptr);
    EXPECT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }, 30000));
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));  // every child reaped, by the manager alone
    EXPECT_EQ(ECHILD, errno);
}

}  // namespace
