// The harness stands up the segments of a cluster of machines in one call,
// each read back by a process playing its machine, republishes a change,
// and removes what it published.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "config/ShmConfigurationReader.h"
#include "support/ScratchDir.h"

namespace {

// In a child playing `master`'s machine: 0 when its segment names the
// cluster's machines and SCHEDD_INTERVAL reads `interval`.
int readAs(const std::string& master, size_t machines, int interval, uint64_t generation) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUIVR_CONFIG", master.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> config =
            ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        if (!config) _exit(2);
        size_t named = 0;
        for (const string& name : config->stanzas().names(StanzaMachine))
            if (name != "default") named++;
        if (named != machines) _exit(3);
        if (config->integer("SCHEDD_INTERVAL") != interval) _exit(4);
        _exit(config->generation() == generation ? 0 : 5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ConfigSegmentsTest, ClusterOfMachinesIsPublishedReadRepublishedAndRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "the configurator publishes as root";
    qvharness::LoopbackBlock block(qvharness::LoopbackBlock::currentTestName());
    ScratchDir dir;
    qvharness::TestConfiguration config(block, dir.root(), 3);
    config.set("SCHEDD_INTERVAL", "30");
    {
        qvharness::ConfigSegments segments(block, config, QV_CONFIGURATOR);
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        for (const std::string& machine : config.machines()) {
            SCOPED_TRACE(machine);
            EXPECT_EQ(readAs(config.masterFile(machine), 3, 30, 1), 0);
        }
        EXPECT_NE(segments.key("hostA"), segments.key("hostB"));

        config.set("SCHEDD_INTERVAL", "45");
        ASSERT_TRUE(segments.publish(&why)) << why;
        EXPECT_EQ(readAs(config.masterFile("hostC"), 3, 45, 2), 0);
        for (const std::string& machine : config.machines()) EXPECT_GE(shmget(segments.key(machine), 0, 0), 0);
    }
    qvharness::ConfigSegments gone(block, config, QV_CONFIGURATOR);
    for (const std::string& machine : config.machines()) EXPECT_LT(shmget(gone.key(machine), 0, 0), 0);
}

}  // namespace
