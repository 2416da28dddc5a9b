// Session keys between daemons, on a real daemon with the real munged: a
// peer that registered a key is served on a token; each way a token can be
// wrong is refused as a bad credential is, with its reason; a daemon sends
// a registration first and tokens after; a restarted receiver knows no key
// and its sender falls back to a full credential at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HarnessDaemonTest.h"
#include "fwork/SessionToken.h"
#include "support/WaitUntil.h"

using namespace qvharness;

namespace {

class SessionKeyTest : public HarnessDaemonTest {
protected:
    SessionKeyTest() : HarnessDaemonTest(10) {
        // The receiver's line for every key it keeps.
        settings = {{"HARNESSD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG"}};
    }

    // One ping from `peer` (connected afresh) whose first header is `h`;
    // true when it was answered.
    bool pingWith(FakePeer& peer, const Header& h, int value = 5) {
        peer.disconnect();
        return peer.connect(block.addressOf("hostA"), DAEMON_PORT) &&
               peer.send(harnessd::PING, Body().i32(value), h) && peer.ack() == value + 1;
    }
    static Header registering(const Header::Session& s) {
        Header h;
        h.credential_mode = Header::SESSION_REGISTER;
        h.session = s;
        return h;
    }
    // Whether the daemon logged the refusal of a connection from `host`
    // for `reason`.
    bool refusalLogged(const std::string& host, const std::string& reason) {
        std::string text = log.text(), from = "Connection from " + block.addressOf(host) + ":";
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.find(from) != std::string::npos &&
                line.find("refused: " + reason) != std::string::npos)
                return true;
        }
        return false;
    }
    static Header token(const Header::Session& s) {
        Header h;
        h.credential_mode = Header::SESSION_TOKEN;
        h.session = s;
        return h;
    }
};

// Each host registers a key of its own and is served on a token made with
// it; then one field of the token is made wrong, and the connection is
// refused, unanswered and closed, with the reason in the log (one host per
// case, so each refusal has its own line).
TEST_F(SessionKeyTest, TokensThatAreWrongInOneWayAreRefused) {
    Header::Session hostB = Header::Session::fresh();
    {
        FakePeer b(block, "hostB");
        ASSERT_TRUE(pingWith(b, registering(hostB))) << log.text();
        ASSERT_TRUE(pingWith(b, token(hostB))) << log.text();
    }
    std::string elsewhere = block.addressOf("hostC") + ":40000";
    struct Case {
        const char* what;
        const char* host;
        int ttl;  // of the registration
        int wait_ms;
        std::function<void(Header::Session&)> spoil;
        const char* logged;
    } cases[] = {
        {"unknown key", "hostC", 0, 0,
         [](Header::Session& s) { s.id = SessionToken::randomHex(SessionToken::ID_BYTES); },
         "session key unknown"},
        {"expired key", "hostD", 2, 3100, [](Header::Session&) {}, "session key expired"},
        {"replayed nonce", "hostE", 0, 0, [](Header::Session&) {}, "session key nonce replayed"},
        {"stale timestamp", "hostF", 0, 0, [](Header::Session& s) { s.time_offset = -45; },
         "session key token stale"},
        {"wrong MAC", "hostG", 0, 0,
         [](Header::Session& s) { s.sign_key = SessionToken::randomBytes(SessionToken::KEY_BYTES); },
         "session key MAC does not match"},
        {"MAC over other addresses", "hostH", 0, 0,
         [&](Header::Session& s) { s.mac_from = elsewhere; }, "session key MAC does not match"},
        {"key presented by another uid", "hostI", 0, 0,
         [](Header::Session& s) { s.uid = getuid() == 0 ? 65534 : 0; },
         "session key of another user"},
        {"key of another host", "hostJ", 0, 0, [&](Header::Session& s) { s = hostB; },
         "session key from another address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer peer(block, c.host);
        Header::Session session = Header::Session::fresh();
        session.ttl = c.ttl;
        ASSERT_TRUE(pingWith(peer, registering(session))) << log.text();
        // The nonce the replay case repeats was accepted once.
        session.nonce = SessionToken::randomHex(SessionToken::NONCE_BYTES);
        ASSERT_TRUE(pingWith(peer, token(session))) << log.text();
        if (std::string(c.what) != "replayed nonce") session.nonce.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        c.spoil(session);
        EXPECT_FALSE(pingWith(peer, token(session)));
        EXPECT_TRUE(peer.closedByPeer());
        EXPECT_TRUE(waitUntil([&] { return refusalLogged(c.host, c.logged); }, 5000))
            << log.text();
    }
    EXPECT_TRUE(pingAnswered("hostB")) << "a full credential is served as before";
}

// A daemon's first connection to a peer registers a key; the next carries a
// token. A receiver restarted in between knows no key: it refuses the token,
// and the sender's attempt is made again at once with a registration, so the
// transaction is delivered without a failed attempt.
TEST_F(SessionKeyTest, RestartedReceiverGetsAFullCredentialAtOnce) {
    std::string logB = tree.log() + "/hostB.log";
    LogWatch receiver(logB);
    auto startB = [&]() {
        std::vector<std::string> environment = {segments.environment("hostB"),
                                                "QV_TEST_CONFIGURATOR=" + segments.configurator(),
                                                "HARNESSD_LOG_FILE=" + logB};
        pid_t pid = programs.start({QV_HARNESS_DAEMON},
                                   ProgramOptions{"", tree.log() + "/hostB.err", environment});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(waitForPort(block.addressOf("hostB"), DAEMON_PORT, 10000)) << receiver.text();
        return pid;
    };
    pid_t b = startB();
    forward("hostB", 1, 1, DAEMON_PORT);
    ASSERT_TRUE(log.waitForLine("HARNESSD delivered 1", 10000)) << log.text();
    forward("hostB", 1, 2, DAEMON_PORT);
    ASSERT_TRUE(log.waitForLine("HARNESSD delivered 2", 10000)) << log.text();
    EXPECT_EQ(1, receiver.count("kept.")) << "one registration, then a token";

    ASSERT_TRUE(programs.signal(b, SIGTERM));
    ASSERT_EQ(0, programs.wait(b, 15000)) << receiver.text();
    b = startB();
    forward("hostB", 1, 3, DAEMON_PORT);
    ASSERT_TRUE(log.waitForLine("HARNESSD delivered 3", 10000)) << log.text();
    EXPECT_TRUE(receiver.waitForLine("refused: session key unknown", 5000)) << receiver.text();
    EXPECT_EQ(2, receiver.count("kept.")) << "registered again";
    EXPECT_EQ(-1, log.find("HARNESSD attempt")) << "no attempt failed: " << log.text();

    forward("hostB", 1, 4, DAEMON_PORT);
    ASSERT_TRUE(log.waitForLine("HARNESSD delivered 4", 10000)) << log.text();
    EXPECT_EQ(2, receiver.count("kept.")) << "the new key serves";
}

// The tokens on the wire: the daemon's first connection to a peer carries a
// credential (the registration), the following ones a token.
TEST_F(SessionKeyTest, DaemonRegistersThenSendsTokens) {
    FakePeer peer(block, "hostB");
    peer.answer(harnessd::PING, FakePeer::Reply::echo(1));
    ASSERT_TRUE(peer.listen(PEER_PORT));
    for (int i = 1; i <= 3; i++) {
        forward("hostB", 1, i);
        ASSERT_TRUE(log.waitForLine("HARNESSD delivered " + std::to_string(i), 10000)) << log.text();
    }
    std::vector<Received> pings;
    for (const Received& r : peer.journal())
        if (!r.endOfTransmission()) pings.push_back(r);
    ASSERT_EQ(3u, pings.size());
    EXPECT_FALSE(pings[0].session_token);
    EXPECT_GT(pings[0].credential_bytes, 0u);
    EXPECT_TRUE(pings[1].session_token);
    EXPECT_TRUE(pings[2].session_token);
    EXPECT_NE(pings[1].connection, pings[2].connection);
}

}  // namespace
