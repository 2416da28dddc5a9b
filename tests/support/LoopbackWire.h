// Test support for the queue, listener and process tests: a loopback address
// block and port of the test's own (the harness's LoopbackBlock, so tests
// that ctest runs in parallel do not meet), a host map naming hostA, hostB
// and hostC in that block, hostA as the local machine, short retry pauses,
// and a ping transaction pair that keeps a journal of what happened to it.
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
#include "util/Printer.h"

namespace wiretest {

// Waits up to `ms` for `done`; true when it came.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    return qvharness::waitUntil(done, ms);
}

// What the ping transactions did, shared by the test and its threads.
struct Journal {
    std::mutex mtx;
    std::vector<int> received;  // values the inbound side read
    std::atomic<int> attempts{0};
    std::atomic<int> failed_attempts{0};
    std::atomic<int> dequeued{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> fallbacks{0};
    std::atomic<int> cancelled{0};

    std::vector<int> values() {
        std::lock_guard<std::mutex> hold(mtx);
        return received;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mtx);
        return received.size();
    }
};

inline Journal*& inboundJournal() {
    static Journal* journal = nullptr;
    return journal;
}

const int PING_CODE = 3;  // any code the test tables fill

// Sends one int and waits for the int + 1 back.
class PingOut : public OutboundTransAction {
public:
    // retry_max < 0: retried for ever.
    PingOut(int v, Journal* j, int max = -1)
        : OutboundTransAction(PING_CODE, SockStream), value(v), journal(j), retry_max(max) {
        origin = QV_XactSchedd;
        destination = QV_XactCM;
    }
    ~PingOut() override { journal->destroyed++; }

    void do_command() override {
        journal->attempts++;
        stream->encode();
        int v = value;
        status = stream->route(v);
        if (status) status = stream->endofrecord(TRUE);
        if (status) {
            int ack = 0;
            status = receive_ack(ack) > 0 && ack == value + 1 ? 1 : 0;
        }
    }
    ReInitRC_t reInit(int) override {
        journal->failed_attempts++;
        if (retry_max < 0) return RETRY;
        if (++retry_count <= retry_max) return RETRY;
        journal->fallbacks++;
        return onGiveUp();
    }
    virtual ReInitRC_t onGiveUp() { return DEQUEUE; }
    void dequeued() override {
        journal->dequeued++;
        OutboundTransAction::dequeued();
    }
    void cancel() override { journal->cancelled++; }

    int value;
    Journal* journal;
    int retry_count = 0;
    int retry_max;
};

// Reads the int, records it and answers int + 1.
class PingIn : public InboundTransAction {
public:
    PingIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        int v = 0;
        status = stream->route(v);
        if (status) status = stream->skiprecord();
        if (!status) return;
        if (Journal* j = inboundJournal()) {
            std::lock_guard<std::mutex> hold(j->mtx);
            j->received.push_back(v);
        }
        status = send_ack(v + 1);
    }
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
        inboundJournal() = &journal;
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
    void TearDown() override { inboundJournal() = nullptr; }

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
