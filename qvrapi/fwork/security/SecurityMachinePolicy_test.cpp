// Machine identity over real loopback connections: the sending machine is
// the machine of the source address whatever name the header carries; with
// machine authentication on only machines of the cluster list take part,
// with it off unlisted and unmapped peers are admitted.
#include <map>
#include <memory>

#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "fwork/SecurityMachinePolicy.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::FakePeer;

namespace {

const int WHO_CODE = 6;
std::mutex who_mtx;
std::vector<std::string> who_seen;

// Answers 7 and notes the machine the framework gave the transaction.
struct WhoIn : InboundTransAction {
    WhoIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        {
            std::lock_guard<std::mutex> hold(who_mtx);
            who_seen.push_back(machine ? machine->getName().c_str() : "(none)");
        }
        status = send_ack(7);
    }
};

class MachinePolicyTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        table.set(WHO_CODE, "Who", CommandDriver<WhoIn>::run);
        std::lock_guard<std::mutex> hold(who_mtx);
        who_seen.clear();
    }
    void TearDown() override {
        SecurityMachinePolicy::clear();
        WireTest::TearDown();
    }
    // Host number `from` calls the listener of hostA as `name`; the
    // acknowledgement, or NO_ACK when the connection was refused.
    int call(int from, const std::string& name) {
        FakePeer peer(name, address(from));
        if (!peer.connect(address(1), port)) return FakePeer::NO_ACK;
        if (!peer.send(WHO_CODE, Body().i32(0))) return FakePeer::NO_ACK;
        return peer.ack();
    }
    std::string lastSeen() {
        std::lock_guard<std::mutex> hold(who_mtx);
        return who_seen.empty() ? "" : who_seen.back();
    }
};

TEST_F(MachinePolicyTest, HeaderNameIsIgnoredForTheMachineOfTheAddress) {
    SecurityMachinePolicy::install({"hostA", "hostB", "hostC"}, true);
    InetListenInfo listener;
    listenAs(listener, 1);
    EXPECT_EQ(7, call(2, "hostC"));
    EXPECT_EQ("hostB", lastSeen()) << "hostB's address, whatever its header says";
}

TEST_F(MachinePolicyTest, AdmissionFollowsTheListAndTheSwitch) {
    struct Case {
        bool authenticate;
        int from;           // host number; 9 is an address the host map lacks
        bool admitted;
        std::string machine;  // "" : the numeric address
    } cases[] = {
        {true, 2, true, "hostB"},
        {true, 3, false, ""},   // mapped, but no machine of the list
        {true, 9, false, ""},   // unknown address
        {false, 3, true, "hostC"},
        {false, 9, true, ""},
    };
    InetListenInfo listener;
    listenAs(listener, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE("authenticate " + std::to_string(c.authenticate) + ", host " +
                     std::to_string(c.from));
        SecurityMachinePolicy::install({"hostA", "hostB"}, c.authenticate);
        size_t before = who_seen.size();
        int ack = call(c.from, "hostB");
        if (!c.admitted) {
            EXPECT_EQ(FakePeer::NO_ACK, ack);
            EXPECT_EQ(before, who_seen.size());
            continue;
        }
        EXPECT_EQ(7, ack);
        EXPECT_EQ(c.machine.empty() ? address(c.from) : c.machine, lastSeen());
    }
}

const int CLUSTER_CODE = 8;
std::vector<std::string> clusters_seen;  // "machine/cluster", under who_mtx

// Notes the machine and the stream's peer cluster.
struct ClusterIn : InboundTransAction {
    ClusterIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        {
            std::lock_guard<std::mutex> hold(who_mtx);
            clusters_seen.push_back(std::string(machine ? machine->getName().c_str() : "(none)") + "/" +
                                    stream->peerCluster().c_str());
        }
        status = send_ack(7);
    }
};

// The hosts of the other clusters are admitted beside the machine list, each
// as a machine of its cluster; a host on neither stays refused.
TEST_F(MachinePolicyTest, HostsOfOtherClustersAreMachinesOfTheirCluster) {
    table.set(CLUSTER_CODE, "Cluster", CommandDriver<ClusterIn>::run);
    struct Case {
        std::map<std::string, std::string> cluster_hosts;
        int from;
        std::string seen;  // "" : refused
    } cases[] = {
        {{{"hostC", "south"}}, 2, "hostB/"},
        {{{"hostC", "south"}}, 3, "hostC/south"},
        {{}, 3, ""},
        {{{"hostB", "south"}}, 2, "hostB/"},  // a machine of this cluster stays one
    };
    InetListenInfo listener;
    listenAs(listener, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE("host " + std::to_string(c.from));
        SecurityMachinePolicy::install({"hostA", "hostB"}, true);
        SecurityMachinePolicy::installClusterHosts(c.cluster_hosts);
        FakePeer peer("any", address(c.from));
        int ack = FakePeer::NO_ACK;
        if (peer.connect(address(1), port) && peer.send(CLUSTER_CODE, Body().i32(0))) ack = peer.ack();
        std::lock_guard<std::mutex> hold(who_mtx);
        if (c.seen.empty()) {
            EXPECT_EQ(FakePeer::NO_ACK, ack);
            continue;
        }
        EXPECT_EQ(7, ack);
        ASSERT_FALSE(clusters_seen.empty());
        EXPECT_EQ(c.seen, clusters_seen.back());
    }
}

TEST(MachinePolicyName, UnlistedMachineNamesAreValidMachineNames) {
    struct sockaddr_in6 six = {};
    six.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00::17", &six.sin6_addr);
    EXPECT_EQ(string("fd00__17"),
              SecurityMachinePolicy::addressName(reinterpret_cast<struct sockaddr*>(&six)));
    inet_pton(AF_INET6, "::ffff:10.1.2.3", &six.sin6_addr);
    EXPECT_EQ(string("10.1.2.3"),
              SecurityMachinePolicy::addressName(reinterpret_cast<struct sockaddr*>(&six)));
}

}  // namespace
