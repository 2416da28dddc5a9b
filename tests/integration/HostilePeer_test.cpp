// A real daemon against peers that stall, flood or lie: hostile records, a
// transaction body that never ends while the daemon is told to reread or to
// stop, idle connections beyond the descriptors it has, an unverified header
// racing a verified transaction of the same machine, refusals over and
// over, strings past the memory budgets, and new source addresses without a
// credential while machine authentication is off. Each case checks that the
// daemon lives on, serves a good peer during and after the attack, and says
// so in a line, not in thousands. The listeners' limits are set short.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HarnessDaemonTest.h"
#include "support/WaitUntil.h"

using namespace qvharness;

namespace {

class HostilePeerTest : public HarnessDaemonTest {
protected:
    HostilePeerTest() {
        settings = {{"INBOUND_TRANSACTION_TIMEOUT", "2"},
                    {"INBOUND_FIRST_HEADER_TIMEOUT", "2"},
                    {"INBOUND_IDLE_TIMEOUT", "4"}};
    }
};

class StalledPeerTest : public HostilePeerTest {
protected:
    StalledPeerTest() {
        // Far longer than the waits below: a reread or a stop must not wait
        // for the stalled transactions' deadline.
        for (auto& setting : settings)
            if (setting.first == "INBOUND_TRANSACTION_TIMEOUT") setting.second = "120";
        // Each transaction's start, so the test knows the stalled ones run.
        settings.emplace_back("HARNESSD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG");
    }
};

// Verified peers stop inside their transaction bodies, holding the
// configuration lock shared: a reread is in force, and a stop ends the
// daemon, within a few seconds, and a good peer is served meanwhile.
TEST_F(StalledPeerTest, StalledBodiesHoldUpNoRereadAndNoStop) {
    struct Case {
        const char* what;
        int signal;
    } cases[] = {{"reread", SIGHUP}, {"stop", SIGTERM}};  // one daemon, in this order
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<FakePeer>> stalled;
        int started = log.count(") started.");
        for (int i = 0; i < 3; i++) {
            stalled.emplace_back(new FakePeer(block, "hostB"));
            ASSERT_TRUE(stalled.back()->connect(block.addressOf("hostA"), DAEMON_PORT)) << c.what;
            ASSERT_TRUE(stalled.back()->sendStalled(harnessd::PING, Body().i32(1), 64)) << c.what;
        }
        // Running, and so holding the configuration lock shared.
        ASSERT_TRUE(waitUntil([&] { return log.count(") started.") >= started + 3; }, 10000))
            << log.text();
        ASSERT_TRUE(waitUntil([&] { return pingAnswered("hostC"); }, 5000)) << c.what;

        auto rereads = [&] {
            return log.count("is in force.") + log.count("The configuration in force is kept.");
        };
        int before = rereads();
        ASSERT_TRUE(programs.signal(daemon, c.signal)) << c.what;
        if (c.signal == SIGHUP) {
            EXPECT_TRUE(waitUntil([&] { return rereads() > before; }, 5000))
                << log.text();
            EXPECT_TRUE(pingAnswered("hostC")) << "served after the reread";
        } else {
            EXPECT_EQ(0, programs.wait(daemon, 5000)) << log.text();
            EXPECT_GE(log.find("Exiting with status 0."), 0);
        }
        for (auto& peer : stalled) EXPECT_TRUE(peer->closedByPeer(5000)) << c.what;
    }
}

// Hostile records: each case's bytes go to the daemon on a connection of
// their own, which the daemon ends (at once or at the deadline); the daemon
// stays up and serves a good peer after every one.
TEST_F(HostilePeerTest, HostileRecordsEndTheirConnectionAndTheDaemonServesOn) {
    typedef std::vector<unsigned char> Bytes;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"an empty last fragment", {0x80, 0, 0, 0}},
        {"a 2 GiB record claim", {0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0, 0, 0x22}},
        {"a torn record", {0x80, 0, 0, 40, 0x23, 0, 0, 0x22, 0, 0}},
        {"fragments that never end", {0, 0, 0, 4, 0x23, 0, 0, 0x22, 0, 0, 0, 4, 0, 0, 0, 0xE6}},
        {"a negative version", {0x80, 0, 0, 16, 0x23, 0, 0, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                0, 0, 0, 0}},
        {"a host name claiming 2 GiB", {0x80, 0, 0, 16, 0x23, 0, 0, 0x22, 0, 0, 0, 0xE6, 0x7F, 0xFF,
                                        0xFF, 0xFF, 'h', 'o', 's', 't'}},
        {"a host name past its bound", {0x80, 0, 0, 16, 0x23, 0, 0, 0x22, 0, 0, 0, 0xE6, 0, 0, 1, 0,
                                        'h', 'o', 's', 't'}},
        {"a credential claiming 2 GiB", {0x80, 0, 0, 24, 0x23, 0, 0, 0x22, 0, 0, 0, 0xE6, 0, 0, 0, 1,
                                         'h', 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        FakePeer hostile(block, "hostB");
        ASSERT_TRUE(hostile.connect(block.addressOf("hostA"), DAEMON_PORT)) << c.what;
        ASSERT_TRUE(hostile.sendRaw(c.bytes)) << c.what;
        EXPECT_TRUE(hostile.closedByPeer(10000)) << c.what;
        EXPECT_TRUE(pingAnswered("hostC")) << c.what;
    }
}

class IdleFloodTest : public HostilePeerTest {
protected:
    IdleFloodTest() { nofile = 256; }  // a cap of 128 connections
};

// Idle connections beyond what the daemon's descriptors allow: those past
// the listener's cap are closed at once, the rest at the first-header
// deadline; a good peer gets through, and the flood costs a line a minute.
TEST_F(IdleFloodTest, ConnectionsPastTheCapCloseAtOnceAndIdleOnesAtTheirDeadline) {
    std::vector<std::unique_ptr<FakePeer>> idle;
    for (int i = 0; i < 300; i++) {
        idle.emplace_back(new FakePeer(block, "hostB"));
        ASSERT_TRUE(idle.back()->connect(block.addressOf("hostA"), DAEMON_PORT)) << i;
    }
    // Served within the first-header deadline of the idle ones, at most.
    EXPECT_TRUE(waitUntil([&] { return pingAnswered("hostC"); }, 15000)) << log.text();
    int closed = 0;
    for (auto& peer : idle) closed += peer->closedByPeer(10000) ? 1 : 0;
    EXPECT_EQ(300, closed) << "every idle connection ends";
    EXPECT_TRUE(pingAnswered("hostC")) << "served after the flood";
    EXPECT_LE(log.count("closed at once since the last report"), 1) << log.text();
    EXPECT_LE(log.count("accept on"), 1) << log.text();
}

class IdleHolderTest : public IdleFloodTest {
protected:
    IdleHolderTest() {
        // The idle connections would keep their slots for a minute: only
        // being displaced frees them within the test.
        for (auto& setting : settings)
            if (setting.first == "INBOUND_FIRST_HEADER_TIMEOUT") setting.second = "60";
    }
};

// Idle connections past what the listener serves, refilled as they are
// closed: a new one displaces the oldest connection without a verified
// credential, so every good peer, which sends its header at once, is
// served while the flood goes on.
TEST_F(IdleHolderTest, IdleConnectionsGiveWayToAPeerThatSendsItsHeader) {
    std::vector<std::unique_ptr<FakePeer>> idle;
    auto open = [&](int n) {
        for (int i = 0; i < n; i++) {
            idle.emplace_back(new FakePeer(block, "hostB"));
            ASSERT_TRUE(idle.back()->connect(block.addressOf("hostA"), DAEMON_PORT)) << i;
        }
    };
    ASSERT_NO_FATAL_FAILURE(open(300));  // past the cap of 128
    for (int round = 0; round < 5; round++) {
        EXPECT_TRUE(pingAnswered("hostC")) << round << "\n" << log.text();
        ASSERT_NO_FATAL_FAILURE(open(60));  // the holder refills
    }
    EXPECT_TRUE(idle.front()->closedByPeer(10000)) << "the oldest idle one gave way";
    EXPECT_LE(log.count("without a verified credential closed for newer ones"), 1) << log.text();
}

// An unverified header from a machine whose verified transaction is running
// does not change the version that machine's objects are coded for.
TEST_F(HostilePeerTest, UnverifiedHeaderDoesNotChangeTheVersionOfAVerifiedTransaction) {
    FakePeer verified(block, "hostB");
    ASSERT_TRUE(verified.connect(block.addressOf("hostA"), DAEMON_PORT));
    Header asked;
    asked.version = 229;
    // The daemon's version handler waits for the rest of its record.
    ASSERT_TRUE(verified.sendStalled(harnessd::VERSION, Body(), 4, asked));

    FakePeer forger(block, "hostB");
    ASSERT_TRUE(forger.connect(block.addressOf("hostA"), DAEMON_PORT));
    Header forged;
    forged.version = 7;
    forged.credential_mode = Header::BAD;
    ASSERT_TRUE(forger.send(harnessd::VERSION, Body(), forged));
    EXPECT_TRUE(forger.closedByPeer(10000)) << "the forged header is refused";

    ASSERT_TRUE(verified.sendRaw({0, 0, 0, 0}));
    std::vector<unsigned> words;
    ASSERT_TRUE(verified.readRecord(words));
    WordReader reader(words);
    int remote = 0, known = 0;
    std::string machine;
    ASSERT_TRUE(reader.i32(remote) && reader.str(machine) && reader.i32(known));
    EXPECT_EQ(229, remote);
    EXPECT_EQ(229, known) << "not the forged header's 7";
}

// Refused peers cost the log a line per address and minute: a machine of
// the cluster without a credential naming a new code each time, and an
// address the host map does not know, each connecting again and again.
TEST_F(HostilePeerTest, RepeatedRefusalsCostALinePerAddressAndNoMemoryPerCode) {
    Header unsigned_header;
    unsigned_header.credential_mode = Header::NONE;
    for (int i = 0; i < 500; i++) {
        FakePeer peer(block, "hostB");
        ASSERT_TRUE(peer.connect(block.addressOf("hostA"), DAEMON_PORT)) << i;
        ASSERT_TRUE(peer.send(5000 + i, Body().i32(i), unsigned_header)) << i;
        EXPECT_TRUE(peer.closedByPeer(10000)) << i;
    }
    for (int i = 0; i < 500; i++) {
        FakePeer stranger("stranger", block.address(200));
        ASSERT_TRUE(stranger.connect(block.addressOf("hostA"), DAEMON_PORT)) << i;
        EXPECT_TRUE(stranger.closedByPeer(10000)) << i;
    }
    EXPECT_TRUE(pingAnswered("hostC"));
    EXPECT_EQ(1, log.count("refused: no credential")) << log.text();
    EXPECT_EQ(0, log.count("is not accepted by this program")) << "an unverified sender's codes";
    EXPECT_EQ(1, log.count("the host map does not know that address")) << log.text();
}

class MemoryBudgetTest : public HostilePeerTest {
protected:
    MemoryBudgetTest() {
        settings.emplace_back("MAX_INBOUND_TRANSACTION_BYTES", std::to_string(4 << 20));
        settings.emplace_back("MAX_INBOUND_BYTES", std::to_string(8 << 20));
        // The deadlines are not what is tested here: on a loaded machine a
        // megabyte decoded, or three claims held at once, can take longer
        // than the short ones.
        for (auto& setting : settings)
            if (setting.first == "INBOUND_TRANSACTION_TIMEOUT" || setting.first == "INBOUND_FIRST_HEADER_TIMEOUT")
                setting.second = "10";
    }

    // The daemon's peak resident size, in KiB (0 when unreadable).
    long peakKiB() {
        std::ifstream status("/proc/" + std::to_string(daemon) + "/status");
        std::string key;
        while (status >> key) {
            long value = 0;
            if (key == "VmHWM:" && status >> value) return value;
        }
        return 0;
    }

    // Asks the daemon to forward no pings to a host of that name: served
    // (its answer came) or refused (the daemon closed the connection).
    bool forwardServed(const std::string& host) {
        FakePeer peer(block, "hostB");
        if (!peer.connect(block.addressOf("hostA"), DAEMON_PORT)) return false;
        bool sent = peer.send(harnessd::FORWARD, Body().str(host).i32(PEER_PORT).i32(0).i32(1));
        return sent && peer.ack() == 0;
    }
};

// Strings past a transaction's budget fail as their length is read, before
// anything is stored: four at once leave the daemon's memory as it was.
// Claims that together pass the process's budget fail too, while a good
// peer's small transaction is served beside them.
TEST_F(MemoryBudgetTest, ItemsPastTheBudgetsFailAtTheirLengthAndGoodPeersAreServed) {
    // As many connections at once as below, served, so that the peak then
    // counts the items alone and not the threads that serve them.
    std::vector<std::thread> warmers;
    for (int i = 0; i < 4; i++)
        warmers.emplace_back([this] { EXPECT_TRUE(forwardServed("hostZ")); });
    for (std::thread& t : warmers) t.join();
    long before = peakKiB();
    ASSERT_GT(before, 0);
    struct Case {
        const char* what;
        size_t length;
        bool served;
    } cases[] = {
        {"within the budgets", 1 << 20, true},
        {"past one transaction's budget", 16 << 20, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.served, forwardServed(std::string(c.length, 'h'))) << c.what;

    std::vector<std::thread> senders;
    for (int i = 0; i < 4; i++)
        senders.emplace_back([this] { EXPECT_FALSE(forwardServed(std::string(16 << 20, 'h'))); });
    for (std::thread& t : senders) t.join();
    // Stored, the four would take 64 MiB (twice that while copied); the
    // bound leaves room for what a sanitizer keeps per connection thread.
    EXPECT_LT(peakKiB() - before, 48 * 1024) << "KiB more at the peak";
    EXPECT_EQ(5, log.count("past the bytes one transaction may decode")) << log.text();

    // Three claims of 3 MiB whose bytes do not follow: the third passes the
    // process's 8 MiB, and the 2 MiB left serve a small transaction.
    std::vector<std::unique_ptr<FakePeer>> claims;
    for (int i = 0; i < 3; i++) {
        claims.emplace_back(new FakePeer(block, "hostB"));
        ASSERT_TRUE(claims.back()->connect(block.addressOf("hostA"), DAEMON_PORT));
        ASSERT_TRUE(claims.back()->sendStalled(harnessd::FORWARD, Body().i32(3 << 20), 64));
    }
    EXPECT_TRUE(waitUntil([&] { return log.find("all connections together") >= 0; }, 15000))
        << log.text();
    EXPECT_TRUE(forwardServed("hostZ"));
    for (auto& claim : claims) EXPECT_TRUE(claim->closedByPeer(20000));
    EXPECT_TRUE(pingAnswered("hostC"));
}

class OpenAdmissionTest : public HostilePeerTest {
protected:
    OpenAdmissionTest() { settings.emplace_back("MACHINE_AUTHENTICATE", "false"); }

    int machines() {
        FakePeer asker(block, "hostB");
        if (!asker.connect(block.addressOf("hostA"), DAEMON_PORT) ||
            !asker.send(harnessd::MACHINES, Body()))
            return -1;
        return asker.ack();
    }
};

// With machine authentication off, peers outside the configuration take
// part, but the registry gets a machine for one only once its credential is
// verified: a stream of new addresses without one leaves it as it was.
TEST_F(OpenAdmissionTest, AddressesOutsideTheConfigurationMakeMachinesOnlyOnceVerified) {
    int before = machines();
    ASSERT_GT(before, 0);
    Header unsigned_header;
    unsigned_header.credential_mode = Header::NONE;
    for (int host = 10; host < 210; host++) {
        FakePeer stranger("stranger", block.address(host));
        ASSERT_TRUE(stranger.connect(block.addressOf("hostA"), DAEMON_PORT)) << host;
        ASSERT_TRUE(stranger.send(harnessd::PING, Body().i32(1), unsigned_header)) << host;
        EXPECT_TRUE(stranger.closedByPeer(10000)) << host;
    }
    EXPECT_EQ(before, machines()) << "no machine for an unverified address";

    FakePeer verified("stranger", block.address(250));
    ASSERT_TRUE(verified.connect(block.addressOf("hostA"), DAEMON_PORT));
    ASSERT_TRUE(verified.send(harnessd::PING, Body().i32(1)));
    EXPECT_EQ(2, verified.ack()) << "a verified stranger is served";
    EXPECT_EQ(before + 1, machines());
    EXPECT_TRUE(pingAnswered("hostC"));
}

}  // namespace
