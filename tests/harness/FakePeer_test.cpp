// The fake peer itself: its journal of headers and bodies, its scripted
// replies, malformed headers, and a framework machine queue delivering to it
// through a hang-up and a retry.
#include <gtest/gtest.h>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "Waiting.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/NetProcess.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "support/PingTransaction.h"

using namespace qvharness;

namespace {

const int PING = 3;

class FakePeerTest : public ::testing::Test {
protected:
    FakePeerTest() : block(LoopbackBlock::currentTestName()) {
        block.addHost("hostA");
        block.addHost("hostB");
        block.addHost("hostC");
    }
    LoopbackBlock block;
};

// Headers and bodies are journaled as sent; each code's replies follow its
// script, the last one repeating; a code without one gets no answer; the
// end of transmission closes the connection.
TEST_F(FakePeerTest, JournalHoldsWhatWasSentAndRepliesFollowTheScript) {
    FakePeer server(block, "hostB");
    server.answer(PING, {FakePeer::Reply::ack(5), FakePeer::Reply::echo(1)});
    ASSERT_TRUE(server.listen(0));

    FakePeer client(block, "hostA");
    ASSERT_TRUE(client.connect(block.addressOf("hostB"), server.port()));
    Header odd;
    odd.version = 229;
    odd.sender = "someone.else";
    odd.credential_mode = Header::GIVEN;
    odd.credential = {1, 2, 3};
    odd.origin = QV_XactStartd;
    odd.destination = QV_XactSchedd;
    ASSERT_TRUE(client.send(PING, Body().i32(40).str("abcde").hyper(-2), odd));
    EXPECT_EQ(5, client.ack());
    ASSERT_TRUE(client.send(PING, Body().i32(40)));
    EXPECT_EQ(41, client.ack());
    ASSERT_TRUE(client.send(PING, Body().i32(70)));
    EXPECT_EQ(71, client.ack()) << "the last reply repeats";
    ASSERT_TRUE(client.send(19, Body().i32(1)));  // no script: read, not answered
    ASSERT_TRUE(client.sendEndOfTransmission());
    EXPECT_TRUE(client.closedByPeer());

    ASSERT_TRUE(server.waitForReceived(5));
    std::vector<Received> seen = server.journal();
    ASSERT_EQ(5u, seen.size());
    const Received& first = seen[0];
    EXPECT_EQ("hostA", first.from) << "named by its source address";
    EXPECT_EQ("someone.else", first.sender);
    EXPECT_EQ(229, first.version);
    EXPECT_EQ(3u, first.credential_bytes);
    EXPECT_EQ(PING, first.code);
    EXPECT_EQ(QV_XactStartd, first.origin);
    EXPECT_EQ(QV_XactSchedd, first.destination);
    WordReader body(first.body);
    int i = 0;
    std::string s;
    long long h = 0;
    ASSERT_TRUE(body.i32(i) && body.str(s) && body.hyper(h));
    EXPECT_EQ(40, i);
    EXPECT_EQ("abcde", s);
    EXPECT_EQ(-2, h);
    EXPECT_TRUE(body.atEnd());
    EXPECT_EQ("hostA", seen[1].sender);
    EXPECT_EQ(QV_PROTOCOL_VERSION, seen[1].version);
    EXPECT_EQ(19, seen[3].code);
    EXPECT_TRUE(seen[4].endOfTransmission());
    EXPECT_EQ(1, server.connectionsAccepted());
}

// A header the framework refuses is journaled as malformed and ends the
// connection; a peer that stops inside a record is cut off by the timeout.
TEST_F(FakePeerTest, MalformedHeaderOrStalledPeerEndsTheConnection) {
    FakePeer server(block, "hostB");
    server.setTimeout(200);
    ASSERT_TRUE(server.listen(0));
    FakePeer client(block, "hostA");
    ASSERT_TRUE(client.connect(block.addressOf("hostB"), server.port()));
    // Route word, version, then a host name claiming 4096 bytes.
    ASSERT_TRUE(client.sendRaw({0x80, 0, 0, 12, 0, 0, 0, 3, 0, 0, 0, 230, 0, 0, 0x10, 0}));
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(server.waitForReceived(1));
    EXPECT_TRUE(server.journal()[0].malformed);

    FakePeer stalled(block, "hostC");
    ASSERT_TRUE(stalled.connect(block.addressOf("hostB"), server.port()));
    ASSERT_TRUE(stalled.sendRaw({0x80, 0, 0, 40, 0, 0}));
    EXPECT_TRUE(stalled.closedByPeer(5000));
    EXPECT_EQ(1u, server.receivedCount());
}

// The fake peer hangs up on the first attempt: the queue retries on a new
// connection, and ends its batch with the end of transmission.
TEST_F(FakePeerTest, FrameworkQueueRetriesAfterTheScriptedHangUp) {
    ASSERT_EQ(0, HostMap::theHostMap().parse(block.hostMapText().c_str(), "test"));
    NetProcess::setLocalMachine(Machine::get_machine("hostA"));
    MachineQueue::setRetryDelays(20, 100);

    FakePeer server(block, "hostB");
    server.answer(PING, {FakePeer::Reply::hangUp(), FakePeer::Reply::echo(1)});
    ASSERT_TRUE(server.listen(block.port()));
    PingJournal journal;
    MachineQueue* queue = new MachineStreamQueue("fake", block.port());
    queue->setMachine(Machine::get_machine("hostB"));
    queue->enQueue(new PingOutbound(PING, 7, &journal), nullptr);
    queue->enQueue(new PingOutbound(PING, 8, &journal), nullptr);
    queue->initQueue();
    ASSERT_TRUE(waitUntil([&] { return journal.delivered == 2; }, 10000));
    ASSERT_TRUE(server.waitForReceived(4));
    queue->get_ref("test");
    queue->deleteQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->senderRunning(); }));
    queue->rel_ref("test");
    EXPECT_TRUE(waitUntil([&] { return journal.destroyed == 2; })) << "the queue released both";

    std::vector<Received> seen = server.journal();
    ASSERT_EQ(4u, seen.size());
    std::vector<std::pair<int, int>> order;  // connection, value (-1: end of transmission)
    for (const Received& r : seen) order.emplace_back(r.connection, r.endOfTransmission() ? -1 : r.bodyInt(0));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 7}, {1, 7}, {1, 8}, {1, -1}}), order);
    for (const Received& r : seen) {
        EXPECT_EQ("hostA", r.from);
        EXPECT_EQ("hostA", r.sender);
        EXPECT_EQ(QV_PROTOCOL_VERSION, r.version);
    }
    EXPECT_EQ(QV_XactSchedd, seen[0].origin);
    EXPECT_EQ(QV_XactCM, seen[0].destination);
}

}  // namespace
