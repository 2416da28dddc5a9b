// The fixture of the tests that run Quivr_region_mgr itself: a generated
// configuration with region r1, whose REGION_MGR_LIST names hostA (the
// daemon, on its usual port), the resource manager on hostB and the
// adapter heartbeat settings set; hostA's master is played by a fake peer
// on MASTER_STREAM_PORT. The test process (and so the daemon) runs in
// network and IPC namespaces of its own (as root; skipped otherwise). A test
// changes settings, the fake master's script or plays the resource manager
// before start().
#ifndef QV_REGMGR_REG_MGR_DAEMON_TEST_H
#define QV_REGMGR_REG_MGR_DAEMON_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"
#include "support/ScratchDir.h"
#include "support/WaitUntil.h"

namespace qvharness {

const int REGMGR_STREAM_PORT = 9680;
const int REGMGR_MASTER_PORT = 9616;
const int REGMGR_RESMGR_PORT = 9618;
const int HEARTBEAT_PORT = 9690;

class RegMgrDaemonTest : public ::testing::Test {
protected:
    RegMgrDaemonTest()
        : comm(), block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 2), segments(block, config), log(tree.log() + "/regmgr.log"),
          master(block, "hostA") {
        config.setMachineLines("hostA", {"region = r1"});
        config.setStanza("r1", {"type = region", "region_mgr_list = hostA"});
        // A short folder: the Unix socket's path must fit its address.
        config.set("COMM", comm.root());
        config.set("REGION_MGR_LOG", log.path);
        config.set("REGION_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_JOB D_COMMAND D_LOCK");
        config.set("RESOURCE_MGR_LIST", "hostB");
        config.set("SPOOL", tree.spool());
        config.set("ADAPTER_HEARTBEAT_INTERVAL", "30");
        config.set("ADAPTER_HEARTBEAT_PORT", std::to_string(HEARTBEAT_PORT));
        config.set("ADAPTER_HEARTBEAT_RETRIES", "2");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.set("QUEUE_RETRY_MAX_DELAY", "200");
        master.answer(RegMgrNotifyCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        static bool network = privateNetwork();
        if (!network) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(tree.ok());
    }

    // Under ThreadSanitizer the daemon reports a race on its standard error.
    void TearDown() override {
        if (daemon > 0) {
            EXPECT_EQ(-1, LogWatch(errors()).find("WARNING: ThreadSanitizer")) << errorText();
        }
    }

    // Publishes the configuration, starts the fake master and the daemon.
    void start() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        ASSERT_TRUE(master.listen(REGMGR_MASTER_PORT));
        daemon = programs.start({QV_REGION_MGR}, ProgramOptions{"", errors(), {segments.environment("hostA")}});
        ASSERT_GT(daemon, 0);
    }

    // start(), then waits until the daemon serves on its port.
    void startServing() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(LogWatch(errors()).waitForLine("QUIVR_REGION_MANAGER_DAEMON STARTING UP", 20000))
            << errorText() << log.text();
        ASSERT_TRUE(log.waitForLine("Dump the regional manager configuration:", 20000)) << log.text();
    }

    int exitStatus(int ms = 20000) { return programs.wait(daemon, ms); }

    // Writes the changed files and has the daemon reread them.
    void reconfigure() {
        std::string why;
        ASSERT_TRUE(segments.writeFiles(&why)) << why;
        ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    }

    // The daemon's machine gets two interfaces beside the loopback, .1/25
    // and .129/25 of the block (qvr0 and qvr1, a pair of linked interfaces
    // left down: their addresses still reach the loopback). False when
    // they could not be made.
    bool makeOwnInterfaces() {
        std::string p = block.prefix();
        std::string made = "ip link add qvr0 type veth peer name qvr1 && ip addr add " + p + "1/25 dev qvr0 && ip addr add " +
                           p + "129/25 dev qvr1";
        return system(made.c_str()) == 0;
    }

    std::string address() { return block.addressOf("hostA"); }
    std::string errors() { return tree.log() + "/regmgr.err"; }
    std::string errorText() { return LogWatch(errors()).text(); }
    std::string unixPath() { return comm.root() + "/Quivr_region_mgr_stream"; }

    // What `peer` received of `code`, in order.
    static std::vector<Received> receivedOf(const FakePeer& peer, int code) {
        std::vector<Received> got;
        for (const Received& r : peer.journal())
            if (!r.malformed && r.code == code) got.push_back(r);
        return got;
    }
    bool waitForReceived(const FakePeer& peer, int code, size_t n, int ms = 20000) {
        return waitUntil([&] { return receivedOf(peer, code).size() >= n; }, ms);
    }

    // The answer's words of the resource manager's machine query (32) about
    // `host`, asked by `client` of the manager at `address`; empty when
    // none came.
    static std::vector<unsigned> machineQuery(FakePeer& client, const std::string& address, const std::string& host) {
        QueryParms* parms = new QueryParms();
        parms->get_ref("test");
        parms->flag = QUERY_HOST;
        parms->host_list.insert(string(host.c_str()));
        std::vector<unsigned> words = objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactAPI, QV_XactResd, QueryMachinesCmd),
                                                  [&](QvStream& s) { return parms->route(s) != 0; });
        parms->rel_ref("test");
        Body body;
        appendWords(body, words);
        Header h;
        h.origin = QV_XactAPI;
        h.destination = QV_XactResd;
        std::vector<unsigned> answer;
        if (!client.connect(address, REGMGR_RESMGR_PORT) || !client.send(QueryMachinesCmd, body, h) ||
            !client.readRecord(answer))
            return {};
        return answer;
    }

    ScratchDir comm;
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
