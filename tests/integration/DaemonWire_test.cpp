// A real daemon (qv_harness_daemon, a QvNetProcess run as a child program)
// against fake peers on the test's own loopback block: peers named by their
// address and their version learned from the header, an unknown code in the
// process's own table, queued transactions reaching a peer that comes up
// late or hangs up, and SIGTERM beside a stalled peer and a retrying queue.
// The fixture is HarnessDaemonTest.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "HarnessDaemonTest.h"

using namespace qvharness;

namespace {

typedef HarnessDaemonTest DaemonWireTest;

struct VersionReport {
    int remote_version = 0;
    std::string machine;
    int last_known = 0;
};

bool askVersion(FakePeer& peer, int header_version, const std::string& claimed, VersionReport& out) {
    Header header;
    header.version = header_version;
    header.sender = claimed;
    std::vector<unsigned> words;
    if (!peer.send(harnessd::VERSION, Body(), header) || !peer.readRecord(words)) return false;
    WordReader reader(words);
    return reader.i32(out.remote_version) && reader.str(out.machine) && reader.i32(out.last_known);
}

// The daemon names a peer by its source address whatever the header says,
// takes the version of each header as that machine's, skips a code its
// table lacks and serves on.
TEST_F(DaemonWireTest, PeerIsNamedByAddressAndItsVersionLearnedFromEachHeader) {
    FakePeer peer(block, "hostB");
    ASSERT_TRUE(peer.connect(block.addressOf("hostA"), DAEMON_PORT));
    VersionReport report;
    ASSERT_TRUE(askVersion(peer, 229, "hostC", report));
    EXPECT_EQ("hostB", report.machine) << "never the name the header claims";
    EXPECT_EQ(229, report.remote_version);
    EXPECT_EQ(229, report.last_known);

    ASSERT_TRUE(peer.send(19, Body().i32(1).str("ignored")));  // no entry in the daemon's table
    ASSERT_TRUE(peer.send(harnessd::PING, Body().i32(41)));
    EXPECT_EQ(42, peer.ack()) << "the connection serves on after the unknown code";

    ASSERT_TRUE(askVersion(peer, 231, "hostB", report));
    EXPECT_EQ(231, report.remote_version) << "a later header updates the machine's version";
    ASSERT_TRUE(peer.sendEndOfTransmission());
    EXPECT_TRUE(peer.closedByPeer());
    EXPECT_EQ(1, log.count("Transaction 19 ("));
}

// Pings queued while their peer is away are retried; when it comes up and
// hangs up on the first one, that one is retried on a new connection, and
// the batch on it ends with the end of transmission. The peer reads every
// header as the daemon wrote it.
TEST_F(DaemonWireTest, QueuedTransactionsReachAPeerThatComesUpLateAndHangsUpOnce) {
    forward("hostC", 3, 10);
    ASSERT_TRUE(log.waitForLine("HARNESSD attempt 2 of ping 10 failed", 20000)) << log.text();

    FakePeer peer(block, "hostC");
    peer.answer(harnessd::PING, {FakePeer::Reply::hangUp(), FakePeer::Reply::echo(1)});
    ASSERT_TRUE(peer.listen(PEER_PORT));
    ASSERT_TRUE(log.waitForLine("HARNESSD delivered 12", 20000)) << log.text();
    ASSERT_TRUE(peer.waitForReceived(5));

    std::vector<Received> seen = peer.journal();
    ASSERT_EQ(5u, seen.size());
    std::vector<std::pair<int, int>> order;  // connection, value (-1: end of transmission)
    int last_connection = -1;
    for (const Received& r : seen) {
        // The credential goes on the first record of each connection only.
        bool first = r.connection != last_connection;
        last_connection = r.connection;
        order.emplace_back(r.connection, r.endOfTransmission() ? -1 : r.bodyInt(0));
        EXPECT_EQ("hostA", r.from);
        EXPECT_EQ("hostA", r.sender);
        EXPECT_EQ(QV_PROTOCOL_VERSION, r.version);
        EXPECT_EQ(first, r.credential_bytes > 0u);
    }
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 10}, {1, 10}, {1, 11}, {1, 12}, {1, -1}}), order);
    EXPECT_EQ(harnessd::PING, seen[0].code);
    EXPECT_EQ(QV_XactSchedd, seen[0].origin);
    EXPECT_EQ(QV_XactCM, seen[0].destination);
    EXPECT_EQ(1u, seen[0].body.size());
}

// SIGTERM ends the daemon cleanly while a peer has stopped inside a record
// and a queue retries toward an absent one: exit status 0, the peer's
// connection closed.
TEST_F(DaemonWireTest, SigtermEndsTheDaemonBesideAStalledPeerAndARetryingQueue) {
    forward("hostC", 1, 1);
    ASSERT_TRUE(log.waitForLine("HARNESSD attempt 1 of ping 1 failed", 20000)) << log.text();
    FakePeer stalled(block, "hostB");
    ASSERT_TRUE(stalled.connect(block.addressOf("hostA"), DAEMON_PORT));
    ASSERT_TRUE(stalled.sendRaw({0x80, 0, 0, 40, 0, 0, 0}));  // a record mark and part of a word

    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, programs.wait(daemon, 20000)) << log.text();
    EXPECT_TRUE(stalled.closedByPeer());
    EXPECT_GE(log.find("SIGTERM occurred, exiting."), 0);
    EXPECT_GE(log.find("Exiting with status 0."), 0);
}

}  // namespace
