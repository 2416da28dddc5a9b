// Clusters north and south in network namespaces of their own, both with
// MULTICLUSTER_SECURITY SSL, each daemon host (northA, southA) with its
// cluster's key folder and the other's public key: what crosses between
// the two real daemons goes over TLS, and the other cluster's host is
// refused on the plain port.
#include <string>
#include <vector>

#include "ClusterKeys.h"
#include "ClusterSetDaemons.h"

namespace qvharness {
namespace {

const int SSL_PORT = 9607;

class ScheddClusterSetTlsTest : public ClusterSetDaemons {
protected:
    void SetUp() override {
        ClusterSetDaemons::SetUp();
        if (IsSkipped()) return;
        for (const char* c : {"north", "south"}) {
            std::string cluster = c;
            keys[cluster].reset(new ClusterKeys(set.directory(cluster) + "/keys", cluster, cluster + "A"));
            ASSERT_TRUE(keys[cluster]->ok()) << keys[cluster]->why();
            set.setLists(cluster, {{cluster + "A"}, {cluster + "A"}, {cluster + "B"}, {"multicluster_security = SSL"}});
            set.config(cluster).set("SSL_KEY_DIRECTORY", keys[cluster]->folder());
        }
        ASSERT_TRUE(keys["north"]->trust(*keys["south"]));
        ASSERT_TRUE(keys["south"]->trust(*keys["north"]));
    }

    std::map<std::string, std::unique_ptr<ClusterKeys>> keys;
};

// A mail for a user of north, handed to south's daemon by a machine of
// south, goes on to north's daemon over TLS and reaches the user there;
// south's daemon host on north's plain port is refused.
TEST_F(ScheddClusterSetTlsTest, MailCrossesOverTlsAndThePlainPortRefusesTheOtherCluster) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
    ASSERT_TRUE(set.waitForPort("northA", SSL_PORT, 20000)) << side("north").log.text();
    ASSERT_TRUE(set.waitForPort("southA", SSL_PORT, 20000)) << side("south").log.text();

    Body mail;
    for (const char* s : {"north", "alice", "northA", "over TLS", "The step has ended."}) mail.str(s);
    EXPECT_EQ(1, send("southC", "south", ForwardMailCmd, mail)) << side("south").log.text();
    ASSERT_TRUE(side("north").sink.waitForMessages(1, 30000)) << side("south").log.text() << side("north").log.text();
    EXPECT_EQ("over TLS", side("north").sink.messages()[0].header("Subject"));
    EXPECT_LT(side("south").log.find("TLS connection to cluster north refused"), 0) << side("south").log.text();

    Body plain;
    for (const char* s : {"north", "alice", "northA", "plain", "plain"}) plain.str(s);
    EXPECT_EQ((int)FakePeer::NO_ACK, send("southA", "north", RemoteMailCmd, plain));
    EXPECT_TRUE(side("north").log.waitForLine("from " + set.address("southA") +
                                                  " refused: a host of another cluster is served over TLS only",
                                              10000))
        << side("north").log.text();
    EXPECT_EQ(1u, side("north").sink.messages().size());
}

}  // namespace
}  // namespace qvharness
