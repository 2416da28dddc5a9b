// Test support for the queue, listener and process tests: a loopback address
// block and port of the test's own (the harness's LoopbackBlock, so tests
// that ctest runs in parallel do not meet), a host map naming hostA, hostB
// and hostC in that block, hostA as the local machine, short retry pauses,
// and the ping (support/PingTransaction.h) on PING_CODE in the test's table,
// both of its sides noting in the test's journal.
#ifndef QV_QUEUE_WIRE_TEST_SUPPORT_H
#define QV_QUEUE_WIRE_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/HostMap.h"
#include "fwork/InboundTransAction.h"
#include "fwork/InetListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "fwork/NetProcess.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "fwork/TransactionHeader.h"
#include "LoopbackBlock.h"
#include "Waiting.h"
#include "support/PingTransaction.h"
#include "util/Printer.h"

namespace wiretest {

// Waits up to `ms` for `done`; true when it came.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    return qvharness::waitUntil(done, ms);
}

using Journal = qvharness::PingJournal;
using PingIn = qvharness::PingInbound;

const int PING_CODE = 3;  // any code the test tables fill

// The queue tests' ping, on PING_CODE; retry_max < 0: retried for ever.
class PingOut : public qvharness::PingOutbound {
public:
    PingOut(int v, Journal* j, int max = -1) : PingOutbound(PING_CODE, v, j, max) {}
};

// A test's own loopback block 127.a.b.x and base port.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        loopback.reset(new qvharness::LoopbackBlock(qvharness::LoopbackBlock::currentTestName()));
        for (const char* host : {"hostA", "hostB", "hostC"}) loopback->addHost(host);
        block = loopback->prefix();
        port = loopback->port();
        ASSERT_EQ(0, HostMap::theHostMap().parse(loopback->hostMapText().c_str(), "test"));
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
        MachineQueue::setRetryDelays(20, 160);
        PingIn::journal() = &journal;
        // The test process plays every daemon, so its own user is the
        // daemons' user (root always is one).
        if (struct passwd* me = getpwuid(getuid())) SecurityUsers::install({}, me->pw_name);
        if (getenv("QV_TEST_DEBUG")) {
            Printer* printer = Printer::getDefPrinter();
            printer->setFlags(strtoull(getenv("QV_TEST_DEBUG"), nullptr, 0));
            printer->rel_ref();
        }
        table.set(PING_CODE, "Ping", CommandDriver<PingIn>::run);
    }
    void TearDown() override { PingIn::journal() = nullptr; }

    std::string address(int host) { return block + std::to_string(host); }
    struct sockaddr_in inet(int host, int p = 0) {
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(p);
        inet_pton(AF_INET, address(host).c_str(), &at.sin_addr);
        return at;
    }
    // A listener of host `host` (2: hostB) on the test's port + `offset`,
    // dispatching through the test's table.
    void listenAs(InetListenInfo& info, int host, int offset = 0) {
        struct sockaddr_in at = inet(host);
        info.setPort(port + offset);
        info.setAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
        info.setCommandTable(&table);
        ASSERT_EQ(0, info.startListener(SOCK_STREAM));
        ASSERT_TRUE(waitFor([&] { return info.threadState() == ListenInfo::LISTEN_ACTIVE; }));
    }
    int counter(const char* host, TransActionCounter::countType type) {
        return Machine::get_machine(host)->transActionCounter().getData(type);
    }

    std::unique_ptr<qvharness::LoopbackBlock> loopback;  // held for the whole test
    std::string block;  // its prefix, "127.a.b."
    int port = 0;
    Journal journal;
    CommandTable table;
};

}  // namespace wiretest

#endif
