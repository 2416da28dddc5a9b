// TLS between clusters through a real Quivr_schedd of cluster north on its
// gateway hostA (hostB a machine of north): south's daemons are hostC
// (inbound) and hostD (outbound), east's is hostE, each played by a fake
// peer that speaks TLS with the key folder the case gives. What the SSL
// listener serves and refuses, north's own queue to south over TLS, the
// set-up's failures and the keys reread on SIGHUP.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClusterKeys.h"
#include "MailSink.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

const int SSL_PORT = 9607;

Body mailBody(const std::string& cluster, const std::string& subject) {
    Body body;
    for (const std::string& s : {cluster, std::string("alice"), std::string("hostA"), subject, subject}) body.str(s);
    return body;
}

Header withoutCredential() {
    Header header;
    header.credential_mode = Header::NONE;
    return header;
}

class ScheddSslTest : public ScheddDaemonTest {
protected:
    ScheddSslTest()
        : ScheddDaemonTest(5), sink(QV_MAIL_CAPTURE, tree.root() + "/mail"),
          north(tree.root() + "/keys-north", "north", "hostA"), south(tree.root() + "/keys-south", "south", "hostC"),
          east(tree.root() + "/keys-east", "east", "hostE"), rogue(tree.root() + "/keys-rogue", "south", "hostD") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_NETWORK D_MULTICLUSTER");
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.set("QUIVR_ADMIN", "qvadmin");
        config.set("MAIL_PROGRAM", sink.program());
        config.set("SSL_KEY_DIRECTORY", north.folder());
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB", "multicluster_security = SSL"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC", "outbound_hosts = hostD"});
        config.addStanza("east", {"type = multicluster", "inbound_hosts = hostE"});
        north.trust(south);
        // East is trusted by its certificate, south by its public key; a
        // key for a cluster north does not know is skipped.
        north.trust(east, "", true);
        north.trust(south, "west");
    }

    void SetUp() override {
        ScheddDaemonTest::SetUp();
        for (const ClusterKeys* keys : {&north, &south, &east, &rogue}) ASSERT_TRUE(keys->ok()) << keys->why();
        ASSERT_TRUE(sink.ok());
    }

    void startWithTls() {
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(waitForPort(address(), SSL_PORT, 10000)) << log.text();
    }

    // One transaction from `from` to the SSL listener, over TLS with
    // `keys` ("" shows no certificate; null: no TLS at all) and without a
    // credential: its acknowledgement, or NO_ACK.
    int sendTls(const char* from, const std::string* keys, int code, const Body& body) {
        FakePeer peer(block, from);
        if (keys != nullptr && !peer.useTls(*keys)) return FakePeer::NO_ACK;
        if (!peer.connect(address(), SSL_PORT) || !peer.send(code, body, withoutCredential()))
            return FakePeer::NO_ACK;
        return peer.ack();
    }

    MailSink sink;
    ClusterKeys north, south, east, rogue;
};

// The listener takes a peer only when it shows the authorized key of the
// cluster its address belongs to; nothing from any other peer runs, and
// each refused address is logged once.
TEST_F(ScheddSslTest, PeersAreTakenOnlyWithTheKeyOfTheirMachinesCluster) {
    ASSERT_NO_FATAL_FAILURE(startWithTls());
    std::string none;
    struct Case {
        const char* what;
        const char* from;
        const std::string* keys;  // null: no TLS
        int code;
        bool taken;
    } cases[] = {
        {"east's key from a host of south", "hostD", &east.folder(), RemoteMailCmd, false},
        {"south's daemon with south's key", "hostD", &south.folder(), RemoteMailCmd, true},
        {"no certificate", "hostD", &none, RemoteMailCmd, false},
        {"a key north does not hold", "hostD", &rogue.folder(), RemoteMailCmd, false},
        {"a plaintext header", "hostD", nullptr, RemoteMailCmd, false},
        {"east's daemon with east's key", "hostE", &east.folder(), RemoteMailCmd, true},
        {"a machine of north", "hostB", &north.folder(), RemoteMailCmd, false},
        {"a mail to forward, which only north's machines send", "hostC", &south.folder(), ForwardMailCmd, false},
    };
    std::vector<std::string> delivered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ack = sendTls(c.from, c.keys, c.code, mailBody(c.code == RemoteMailCmd ? "north" : "south", c.what));
        EXPECT_EQ(c.taken ? 1 : (int)FakePeer::NO_ACK, ack) << log.text();
        if (c.taken) delivered.push_back(c.what);
    }
    ASSERT_TRUE(sink.waitForMessages(delivered.size(), 20000)) << log.text();
    std::vector<std::string> subjects;
    for (const MailSink::Message& m : sink.messages()) subjects.push_back(m.header("Subject"));
    std::sort(subjects.begin(), subjects.end());
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, subjects);

    std::string hostD = block.addressOf("hostD");
    EXPECT_GE(log.find("the key of " + hostD + " is not the authorized key of cluster south"), 0) << log.text();
    EXPECT_EQ(1, log.count("from " + hostD + " refused")) << log.text();
    EXPECT_GE(log.find("from " + block.addressOf("hostB") +
                       " refused: that address is no host of a configured remote cluster"),
              0)
        << log.text();
    // The verified peers were asked for no credential of the local munged.
    for (const char* host : {"hostD", "hostE"})
        EXPECT_LT(log.find(std::string("Connection from ") + block.addressOf(host) + " ("), 0) << log.text();
}

// Another cluster's host is served over TLS alone: its daemon's credential
// on the plain port is refused.
TEST_F(ScheddSslTest, HostsOfOtherClustersAreRefusedOnThePlainPort) {
    ASSERT_NO_FATAL_FAILURE(startWithTls());
    int ack = FakePeer::NO_ACK;
    runAs(DAEMON_USER, [&] {
        FakePeer peer(block, "hostD");
        if (peer.connect(address(), SCHEDD_PORT) && peer.send(RemoteMailCmd, mailBody("north", "plain")))
            ack = peer.ack();
    });
    EXPECT_EQ((int)FakePeer::NO_ACK, ack);
    EXPECT_GE(log.find("refused: a host of another cluster is served over TLS only"), 0) << log.text();
    EXPECT_EQ(1, sendTls("hostD", &south.folder(), RemoteMailCmd, mailBody("north", "over TLS")));
}

// A peer that never finishes its handshake holds its connection no longer
// than a first header may take, and keeps no other peer waiting.
TEST_F(ScheddSslTest, StalledHandshakeEndsWithTheFirstHeadersTimeAndHoldsNoOne) {
    config.set("INBOUND_FIRST_HEADER_TIMEOUT", "3");
    ASSERT_NO_FATAL_FAILURE(startWithTls());
    FakePeer stalled(block, "hostD");
    ASSERT_TRUE(stalled.connect(address(), SSL_PORT));
    EXPECT_EQ(1, sendTls("hostC", &south.folder(), RemoteMailCmd, mailBody("north", "meanwhile")));
    EXPECT_TRUE(stalled.closedByPeer(30000)) << log.text();
    EXPECT_GE(log.find("TLS connection from " + block.addressOf("hostD") + " refused: the TLS handshake failed"), 0)
        << log.text();
}

// North's own queue to south's inbound daemon goes over TLS to south's
// SSL_PORT: with south's key the mail arrives, then the end of
// transmission and the TLS close; with any other key nothing of the
// transaction is sent, and the attempts fail until the administrators are
// told.
TEST_F(ScheddSslTest, QueueToAnotherClusterSendsOnlyToItsAuthorizedKey) {
    struct Case {
        const char* what;
        bool right_key;
    } cases[] = {{"south's key", true}, {"a key north does not hold", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer inbound(block, "hostC");
        ASSERT_TRUE(inbound.useTls(c.right_key ? south.folder() : rogue.folder()));
        inbound.answer(RemoteMailCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(inbound.listen(SSL_PORT));
        if (daemon <= 0) {
            ASSERT_NO_FATAL_FAILURE(startWithTls());
        }
        int ack = FakePeer::NO_ACK;
        runAs(DAEMON_USER, [&] {
            FakePeer peer(block, "hostB");
            Body body;
            for (const char* s : {"south", "carol", "hostS", c.what, "The step has ended."}) body.str(s);
            if (peer.connect(address(), SCHEDD_PORT) && peer.send(ForwardMailCmd, body)) ack = peer.ack();
        });
        ASSERT_EQ(1, ack) << log.text();
        if (c.right_key) {
            ASSERT_TRUE(inbound.waitForReceived(2, 20000)) << log.text();
            std::vector<Received> got = inbound.journal();
            EXPECT_EQ(RemoteMailCmd, got[0].code);
            EXPECT_EQ(0u, got[0].credential_bytes);
            EXPECT_TRUE(got[1].endOfTransmission());
            EXPECT_TRUE(waitUntil([&] { return inbound.tlsClosesSeen() == 1; }, 10000));
        } else {
            ASSERT_TRUE(sink.waitForMessages(1, 30000)) << log.text();
            EXPECT_EQ("An error occurred while trying to contact cluster south.", sink.messages()[0].header("Subject"));
            EXPECT_GE(inbound.connectionsAccepted(), 1);
            EXPECT_EQ(0u, inbound.receivedCount());
            EXPECT_GE(log.find("TLS connection to cluster south refused: the key of " + block.addressOf("hostC") +
                               " is not the authorized key of cluster south"),
                      0)
                << log.text();
        }
        inbound.stop();
    }
}

// A reread reads the keys again: a key added is in force after SIGHUP; an
// unreadable folder keeps the keys in force, with one line.
TEST_F(ScheddSslTest, SighupRereadsTheKeysAndKeepsThemWhenTheyCannotBeRead) {
    north.distrust("east");
    ASSERT_NO_FATAL_FAILURE(startWithTls());
    EXPECT_EQ((int)FakePeer::NO_ACK, sendTls("hostE", &east.folder(), RemoteMailCmd, mailBody("north", "before")));

    ASSERT_TRUE(north.trust(east));
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("Authorized keys in force for: east south.", 20000)) << log.text();
    EXPECT_GE(log.find("authorized_keys/west.pem names no configured remote cluster; it is skipped."), 0)
        << log.text();
    EXPECT_EQ(1, sendTls("hostE", &east.folder(), RemoteMailCmd, mailBody("north", "after the key came")));

    // The folder becomes a file: it cannot be read, whoever reads it.
    std::string folder = north.authorizedKeys();
    ASSERT_EQ(0, rename(folder.c_str(), (folder + ".aside").c_str()));
    ASSERT_TRUE(writeWhole(folder, "no folder\n"));
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("the keys in force are kept", 20000)) << log.text();
    EXPECT_EQ(1, log.count("the keys in force are kept"));
    EXPECT_EQ(1, sendTls("hostE", &east.folder(), RemoteMailCmd, mailBody("north", "after the failed reread")));
    EXPECT_LT(log.find("Unable to initialize the SSL"), 0) << log.text();
}

// A set-up that failed at start-up and succeeds on a reread opens the SSL
// listener then, and the cluster's peers are served.
TEST_F(ScheddSslTest, ASetUpThatSucceedsOnARereadOpensTheListener) {
    std::string folder = north.authorizedKeys();
    ASSERT_EQ(0, rename(folder.c_str(), (folder + ".aside").c_str()));
    ASSERT_TRUE(writeWhole(folder, "no folder\n"));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(LogWatch(errors()).waitForLine("Unable to initialize the SSL security environment", 10000))
        << errorText();
    EXPECT_FALSE(portListening(address(), SSL_PORT));

    ASSERT_EQ(0, unlink(folder.c_str()));
    ASSERT_EQ(0, rename((folder + ".aside").c_str(), folder.c_str()));
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(waitForPort(address(), SSL_PORT, 20000)) << log.text();
    EXPECT_EQ(1, sendTls("hostC", &south.folder(), RemoteMailCmd, mailBody("north", "after the reread")));
}

// The set-up's failures each take the failure path: its line, the
// administrators' mail and no SSL listener beside the two plain ones;
// without SSL wanted there is no set-up at all.
struct SetUpCase {
    const char* what;
    // Given north's key folder and the configuration.
    std::function<void(const std::string&, TestConfiguration&)> spoil;
    bool ssl_wanted;
    bool fails;
};

class ScheddSslSetUpTest : public ScheddSslTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(ScheddSslSetUpTest, FailuresTakeTheFailurePathAndOnlyAGatewayWithSslSetsUp) {
    GetParam().spoil(north.folder(), config);
    ASSERT_NO_FATAL_FAILURE(startServing());
    bool failed = LogWatch(errors()).waitForLine("Unable to initialize the SSL security environment", 5000);
    EXPECT_EQ(GetParam().fails, failed) << errorText() << log.text();
    if (GetParam().fails) {
        ASSERT_TRUE(sink.waitForMessages(1, 10000));
        EXPECT_NE(std::string::npos,
                  sink.messages()[0].body().find("unable to initialize the SSL security environment on machine hostA."));
    }
    bool listening = GetParam().ssl_wanted && !GetParam().fails;
    EXPECT_EQ(listening, waitUntil([&] { return portListening(address(), SSL_PORT); }, listening ? 10000 : 500));
    EXPECT_TRUE(portListening(address(), SCHEDD_PORT));
    EXPECT_TRUE(portListening(address(), SCHEDD_STATUS));
}


INSTANTIATE_TEST_SUITE_P(
    Cases, ScheddSslSetUpTest,
    ::testing::Values(
        SetUpCase{"whole", [](const std::string&, TestConfiguration&) {}, true, false},
        SetUpCase{"no private key", [](const std::string& keys, TestConfiguration&) { unlink((keys + "/private.pem").c_str()); }, true, true},
        SetUpCase{"a private key others may read",
                  [](const std::string& keys, TestConfiguration&) { chmod((keys + "/private.pem").c_str(), 0644); }, true, true},
        SetUpCase{"a link at the private key's name",
                  [](const std::string& keys, TestConfiguration&) {
                      std::string key = (keys + "/private.pem");
                      rename(key.c_str(), (key + ".real").c_str());
                      symlink((key + ".real").c_str(), key.c_str());
                  },
                  true, true},
        SetUpCase{"no certificate", [](const std::string& keys, TestConfiguration&) { unlink((keys + "/certificate.pem").c_str()); }, true,
                  true},
        SetUpCase{"unreadable authorized keys",
                  [](const std::string& keys, TestConfiguration&) {
                      std::string folder = keys + "/authorized_keys";
                      rename(folder.c_str(), (folder + ".aside").c_str());
                      writeWhole(folder, "no folder\n");
                  },
                  true, true},
        SetUpCase{"a cipher list the library refuses",
                  [](const std::string&, TestConfiguration& config) {
                      config.setStanza("north", {"type = multicluster", "inbound_hosts = hostA",
                                                   "outbound_hosts = hostA", "multicluster_security = SSL",
                                                   "ssl_cipher_list = NO-SUCH-CIPHER"});
                  },
                  true, true},
        SetUpCase{"no gateway", [](const std::string&, TestConfiguration& config) { config.setMachineLines("hostA", {"gateway = false"}); },
                  false, false},
        SetUpCase{"multicluster off", [](const std::string&, TestConfiguration& config) { config.set("MULTICLUSTER_ENABLED", "false"); }, false,
                  false}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; p++)
            if (isalnum((unsigned char)*p)) name += *p;
        return name;
    });

}  // namespace
}  // namespace qvharness
