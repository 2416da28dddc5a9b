// The fixture of the tests that run the region manager's classes in one
// process: one daemon object for the whole test program (never deleted:
// its timers' threads may still run when the program ends), a test
// configuration published in the test's own IPC namespace (as root;
// skipped otherwise) with region r1 managed by hostA, hostA and hostC-hostD
// in east_group (r1), hostB (the resource manager) in west_group (r2) and
// loose_group of no region. read() publishes the configuration again and
// has the daemon read it as hostA.
#ifndef QV_REGMGR_REG_MGR_IN_PROCESS_TEST_H
#define QV_REGMGR_REG_MGR_IN_PROCESS_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "RegMgrDaemon.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "config/QvMachine.h"
#include "support/PrivateIpc.h"
#include "support/WireBytes.h"
#include "thread/SemaphoreConfig.h"

namespace qvharness {

class InProcessRegMgr : public RegMgrDaemon {
public:
    using QvNetProcess::installHostMap;
    using QvNetProcess::readConfiguration;
    using RegMgrDaemon::_regionMachineNames;
    using RegMgrDaemon::statusChangeQueue;
    void setForwardFlags(bool need, bool can) {
        _need_update.store(need);
        _can_update.store(can);
    }
    // The test drives the monitor and the forwarding tick itself.
    void stopStartdTimers() {
        monitor_thread.update_interval(0);
        forward_startd_update_thread.update_interval(0);
        monitor_thread.wait_till_inactive();
        forward_startd_update_thread.wait_till_inactive();
    }
};

class InProcessRegMgrEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new InProcessRegMgr; }
    static InProcessRegMgr* daemon;
};
inline InProcessRegMgr* InProcessRegMgrEnvironment::daemon = nullptr;
inline const ::testing::Environment* const in_process_regmgr_environment =
    ::testing::AddGlobalTestEnvironment(new InProcessRegMgrEnvironment);

inline InProcessRegMgr& regmgr() { return *InProcessRegMgrEnvironment::daemon; }

inline bool holds(const Bytes& bytes, const std::string& text) {
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

class RegMgrInProcessTest : public ::testing::Test {
protected:
    RegMgrInProcessTest()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 2), segments(block, config) {
        for (const char* h : {"hostC", "hostD"}) block.addHost(h);
        config.setMachineLines("hostA", {"region = r1", "machine_group = east_group"});
        config.setMachineLines("hostB", {"machine_group = west_group"});
        config.setStanza("r1", {"type = region", "region_mgr_list = hostA"});
        config.setStanza("r2", {"type = region"});
        config.setStanza("east_group", {"type = machine_group", "region = r1"});
        config.setStanza("west_group", {"type = machine_group", "region = r2"});
        config.setStanza("loose_group", {"type = machine_group"});
        config.set("RESOURCE_MGR_LIST", "hostB");
        config.set("SECURITY_METHOD", "NONE");
        config.set("ADAPTER_HEARTBEAT_INTERVAL", "30");
        config.set("ADAPTER_HEARTBEAT_PORT", "9690");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.set("QUEUE_RETRY_MAX_DELAY", "40");
    }

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        ASSERT_NO_FATAL_FAILURE(read());
    }
    void TearDown() override { unsetenv("QUIVR_CONFIG"); }

    void read() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile("hostA").c_str(), 1);
        SemaphoreConfig::lockConfigWrite("test");
        int rc = regmgr().readConfiguration();
        if (rc == 0) {
            regmgr().installHostMap();
            NetProcess::setLocalMachine(Machine::get_machine("hostA"));
            regmgr().init_params();
            regmgr().resdChange("hostB");
        }
        SemaphoreConfig::unlockConfig("test");
        ASSERT_EQ(0, rc);
    }

    static QvMachine* machine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
};

}  // namespace qvharness

#endif
