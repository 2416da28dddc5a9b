// Two clusters in network namespaces of their own: the real job-queue
// daemon of north is reached from south's daemon host across the bridge,
// named by the one host map as a host of south; and nothing the set made
// is left in the test's namespace once it goes.
#include <string>
#include <vector>

#include "ClusterSetDaemons.h"
#include "NetworkNamespace.h"
#include "Waiting.h"

namespace qvharness {
namespace {

class ClusterSetTest : public ClusterSetDaemons {};

Body mailBody(const std::vector<std::string>& strings) {
    Body body;
    for (const std::string& s : strings) body.str(s);
    return body;
}

TEST_F(ClusterSetTest, NorthsDaemonIsReachedFromSouthsDaemonHost) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    // South's daemon host is admitted as a job-queue daemon of south; its
    // own machine on no list is not.
    EXPECT_EQ(1, send("southA", "north", RemoteMailCmd,
                      mailBody({"north", "alice", "northC", "across the bridge", "from south"})))
        << side("north").log.text();
    EXPECT_EQ((int)FakePeer::NO_ACK, send("southC", "north", RemoteMailCmd,
                                           mailBody({"north", "alice", "northC", "from south", "from south"})));
    ASSERT_TRUE(side("north").sink.waitForMessages(1, 20000)) << side("north").log.text();
    std::vector<MailSink::Message> mails = side("north").sink.messages();
    ASSERT_EQ(1u, mails.size());
    EXPECT_EQ("across the bridge", mails[0].header("Subject"));
    EXPECT_EQ(std::vector<std::string>{"alice@northC"}, mails[0].recipients());
}

// The bridge and every link go with the set; a listener of one cluster is
// reached from the other while it stands.
TEST(ClusterSetLinks, AreJoinedWhileTheSetStandsAndGoWithIt) {
    TestTree tree(LoopbackBlock::currentTestName());
    ASSERT_TRUE(tree.ok());
    std::string bridge;
    std::vector<std::string> ends;
    {
        ClusterSet set(tree.root());
        set.add("east", {"eastA"});
        set.add("west", {"westA", "westB"});
        std::string why;
        if (!set.make(&why)) GTEST_SKIP() << "clusters in network namespaces: " << why;
        bridge = set.bridge();
        EXPECT_EQ("10.213.2.2", set.address("westB"));
        EXPECT_EQ("west", set.clusterOf("westB"));
        FakePeer listener("westB", set.address("westB"));
        bool listening = false;
        ASSERT_TRUE(set.run("west", [&] { listening = listener.listen(4711); }));
        ASSERT_TRUE(listening);
        ASSERT_TRUE(set.waitForPort("westB", 4711, 10000));
        bool sent = false;
        ASSERT_TRUE(set.run("east", [&] {
            FakePeer client("eastA", set.address("eastA"));
            sent = client.connect(set.address("westB"), 4711) && client.send(RemoteMailCmd, Body().i32(1));
        }));
        EXPECT_TRUE(sent);
        ASSERT_TRUE(listener.waitForReceived(1, 10000));
        EXPECT_EQ(set.address("eastA"), listener.journal()[0].from);
        // A host of the other cluster is not reached on the test's own side.
        EXPECT_FALSE(portListening(set.address("westB"), 4711));
        listener.stop();
    }
    ChildPrograms ip;
    EXPECT_FALSE(runIp(ip, "", {"link", "show", bridge}));
    EXPECT_FALSE(runIp(ip, "", {"link", "show", "qv" + std::to_string(getpid()) + "h1"}));
}

}  // namespace
}  // namespace qvharness
