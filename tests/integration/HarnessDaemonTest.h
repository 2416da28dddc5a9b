// The fixture of the tests that run qv_harness_daemon: a generated
// configuration of the cluster hostA (the daemon), hostB and hostC on the
// test's own loopback block, published in the test process's own IPC
// namespace (as root; skipped otherwise), and the daemon started on it. A
// test changes settings in its constructor or through `settings` before
// SetUp runs, and may set `nofile` to start the daemon under a lower
// descriptor limit. The daemon and the peers use the system's fixed
// default ports: the addresses are the test's own, so parallel tests never
// meet.
#ifndef QV_TESTS_INTEGRATION_HARNESS_DAEMON_TEST_H
#define QV_TESTS_INTEGRATION_HARNESS_DAEMON_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/PrivateIpc.h"
#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "HarnessDaemonCodes.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"

namespace qvharness {

const int DAEMON_PORT = 9616;  // the master's stream port, which test daemons take
const int PEER_PORT = 9614;    // the negotiator's

class HarnessDaemonTest : public ::testing::Test {
protected:
    // The cluster hostA, hostB, ... of `machines` machines.
    explicit HarnessDaemonTest(int machines = 3)
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), machines), segments(block, config),
          log(tree.log() + "/daemon.log") {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        config.set("HARNESSD_LOG", log.path);
        // D_JOB carries the signal hooks' lines.
        config.set("HARNESSD_DEBUG", "D_ALWAYS D_JOB");
        for (const auto& setting : settings) config.set(setting.first, setting.second);
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        std::vector<std::string> environment = {segments.environment("hostA"),
                                                "QV_TEST_CONFIGURATOR=" + segments.configurator()};
        if (nofile > 0) environment.push_back("HARNESSD_NOFILE=" + std::to_string(nofile));
        daemon = programs.start({QV_HARNESS_DAEMON},
                                ProgramOptions{"", tree.log() + "/daemon.err", environment});
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(log.waitForLine("HARNESSD listening rc=0", 20000)) << log.text();
        ASSERT_TRUE(waitForPort(block.addressOf("hostA"), DAEMON_PORT, 10000));
    }

    // Asks the daemon, as hostB, to queue `count` pings for `host` (at
    // `port`).
    void forward(const std::string& host, int count, int first, int port = PEER_PORT) {
        FakePeer asker(block, "hostB");
        ASSERT_TRUE(asker.connect(block.addressOf("hostA"), DAEMON_PORT));
        ASSERT_TRUE(asker.send(harnessd::FORWARD,
                               Body().str(host).i32(port).i32(count).i32(first)));
        ASSERT_EQ(count, asker.ack());
        ASSERT_TRUE(asker.sendEndOfTransmission());
    }

    // Whether a peer playing `host` gets a ping answered now.
    bool pingAnswered(const std::string& host, int value = 41) {
        FakePeer peer(block, host);
        return peer.connect(block.addressOf("hostA"), DAEMON_PORT) &&
               peer.send(harnessd::PING, Body().i32(value)) && peer.ack() == value + 1;
    }

    std::vector<std::pair<std::string, std::string>> settings;
    int nofile = 0;

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;  // removes what it published, after the daemon ends
    LogWatch log;
    ChildPrograms programs;  // last: the daemon ends before the tree goes
    pid_t daemon = -1;
};

}  // namespace qvharness

#endif
