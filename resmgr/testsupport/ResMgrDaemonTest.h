// The fixture of the tests that run Quivr_resource_mgr itself: a generated
// configuration whose resource manager is hostA (the daemon, on its usual
// port) with hostA's master played by a fake peer on MASTER_STREAM_PORT, on
// the test's loopback block, published in the test process's own IPC
// namespace (as root; skipped otherwise). A test changes settings or the
// master's script before start().
#ifndef QV_RESMGR_RES_MGR_DAEMON_TEST_H
#define QV_RESMGR_RES_MGR_DAEMON_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "support/PrivateIpc.h"
#include "support/WaitUntil.h"

namespace qvharness {

const int RESMGR_STREAM_PORT = 9618;
const int MASTER_PORT = 9616;

class ResMgrDaemonTest : public ::testing::Test {
protected:
    ResMgrDaemonTest()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 3), segments(block, config),
          log(tree.log() + "/resmgr.log"), master(block, "hostA") {
        config.set("RESOURCE_MGR_LOG", log.path);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_TOPOLOGY");
        config.set("SPOOL", tree.spool());
        config.set("RESOURCE_MGR_LIST", "hostA");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.set("QUEUE_RETRY_MAX_DELAY", "200");
        master.answer(RESDnotifyCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
    }

    // Publishes the configuration, starts the fake master (unless a test
    // starts it later) and the daemon.
    void start() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        if (master_first) {
            ASSERT_TRUE(master.listen(MASTER_PORT));
        }
        std::vector<std::string> environment = {segments.environment("hostA")};
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        daemon = programs.start({QV_RESOURCE_MGR}, ProgramOptions{"", errors(), environment});
        ASSERT_GT(daemon, 0);
    }

    // start(), then waits until the daemon serves on its port.
    void startServing() {
        ASSERT_NO_FATAL_FAILURE(start());
        // The banner comes before the log is opened (on standard error).
        ASSERT_TRUE(LogWatch(errors()).waitForLine("QUIVR_RESOURCE_MANAGER_DAEMON STARTING UP",
                                                   20000))
            << errorText() << log.text();
        ASSERT_TRUE(waitForPort(address(), RESMGR_STREAM_PORT, 10000)) << log.text();
    }

    int exitStatus(int ms = 20000) { return programs.wait(daemon, ms); }

    // Writes the changed files and has the daemon reread them.
    void reconfigure() {
        std::string why;
        ASSERT_TRUE(segments.writeFiles(&why)) << why;
        ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    }

    std::string address() { return block.addressOf("hostA"); }
    std::string errors() { return tree.log() + "/resmgr.err"; }
    std::string errorText() { return LogWatch(errors()).text(); }

    // The header of a peer of `version` to the resource manager.
    static Header resdHeader(int version = QV_PROTOCOL_VERSION) {
        Header h;
        h.destination = QV_XactResd;
        h.version = version;
        return h;
    }
    // A record's words as bytes, for finding the names in it.
    static std::string wireBytes(const Received& r) {
        std::string bytes;
        for (unsigned w : r.body)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((w >> shift) & 0xff);
        return bytes;
    }
    // What `peer` received of `code`, in order.
    static std::vector<Received> receivedOf(const FakePeer& peer, int code) {
        std::vector<Received> got;
        for (const Received& r : peer.journal())
            if (!r.malformed && r.code == code) got.push_back(r);
        return got;
    }
    // The central manager's machine makes its version known with a header,
    // as its master on that machine would.
    void centralManagerSpeaks(const std::string& host, int version) {
        const char* served = "@@@ GetActiveScheddsCmd";
        const int before = (int)log.count(served);
        FakePeer cm_master(block, host);
        Header h = resdHeader(version);
        h.origin = QV_XactMaster;
        ASSERT_TRUE(cm_master.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(cm_master.send(GetActiveScheddsCmd, Body(), h));
        ASSERT_TRUE(waitUntil([&] { return (int)log.count(served) > before; }, 10000)) << log.text();
    }

    // The codes the fake master received, in order.
    static std::vector<int> codes(const FakePeer& peer) {
        std::vector<int> seen;
        for (const Received& r : peer.journal())
            if (!r.malformed && !r.endOfTransmission()) seen.push_back(r.code);
        return seen;
    }

    bool master_first = true;
    // "NAME=value" entries for the daemon's environment.
    std::vector<std::string> extra_environment;

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    LogWatch log;
    FakePeer master;
    ChildPrograms programs;  // last: the daemon ends before the rest goes
    pid_t daemon = -1;
};

}  // namespace qvharness

#endif
