// The fixture of the tests that run fake start daemons: a generated
// configuration of hostA (the test process, playing the job-queue daemon
// and originator) and `machines` more machines on the test's own loopback
// block, published in the test process's own IPC namespace (as root;
// skipped otherwise), and the fakes started on it (FakeStartds). A test
// sets settings before SetUp through `settings`. The fakes and the test use
// the system's fixed default ports: the addresses are the test's own.
#ifndef QV_TESTS_HARNESS_FAKE_STARTD_CLUSTER_H
#define QV_TESTS_HARNESS_FAKE_STARTD_CLUSTER_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakeStartds.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "support/PrivateIpc.h"

namespace qvharness {

class FakeStartdCluster : public ::testing::Test {
public:
    // hostA and `machines` start daemon machines.
    explicit FakeStartdCluster(int machines)
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), machines + 1), segments(block, config),
          fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        config.set("STARTD_DEBUG", "D_ALWAYS D_HIERARCHICAL");
        for (const auto& setting : settings) config.set(setting.first, setting.second);
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    // The start daemon machines: hostB, hostC, ...
    std::vector<std::string> startdHosts() const {
        std::vector<std::string> hosts(config.machines().begin() + 1, config.machines().end());
        return hosts;
    }
    // Starts the fake of every start daemon machine with `script`.
    void startAll(const std::string& script = "") {
        for (const std::string& host : startdHosts()) ASSERT_TRUE(fakes.start(host, script)) << host;
    }

    std::vector<std::pair<std::string, std::string>> settings;

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;  // removes what it published, after the fakes end
    ChildPrograms programs;   // the fakes end before the tree goes
    FakeStartds fakes;
};

}  // namespace qvharness

#endif
