// What a real Quivr_schedd of cluster south on hostA answers for a query of
// another cluster: another job-queue daemon of south (hostB) asks for the
// multicluster objects (141); a checkpoint's result (146) goes home to the
// command of north through north's outbound daemon hostC, a fake peer
// that takes the relayed reply (136). hostD is a machine of no list.
#include <string>
#include <vector>

#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/CkptReturnData.h"
#include "job/CkptUpdateData.h"
#include "config/QvMCluster.h"
#include "job/RemoteCmdParms.h"

namespace qvharness {
namespace {

const int NORTH_SCHEDD_PORT = SCHEDD_PORT;  // on hostC's own address
const int COMMAND_PORT = 7777;

class RemoteQueryDaemonTest : public ScheddDaemonTest {
protected:
    RemoteQueryDaemonTest() : ScheddDaemonTest(4), north(block, "hostC") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "south");
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostC", "outbound_hosts = hostC",
                                   "central_manager_hosts = hostD"});
        north.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    }

    FakePeer north;
};

// 141 from a machine of south: the count (south itself and north), then
// both objects and the version line in the second record; from a host of
// another cluster nothing is answered.
TEST_F(RemoteQueryDaemonTest, MulticlusterQueryIsAnsweredToThisClustersDaemons) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    Body query;
    appendWords(query, queryRequest(0, {}, {}, "alice"));

    std::vector<unsigned> first, second;
    runAs(DAEMON_USER, [&] {
        FakePeer peer(block, "hostB");
        ASSERT_TRUE(peer.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(peer.send(QueryMClusterCmd, query));
        ASSERT_TRUE(peer.readRecord(first)) << log.text();
        ASSERT_TRUE(peer.readRecord(second)) << log.text();
    });
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(2, (int)first[0]);
    std::vector<std::string> clusters;
    string version;
    EXPECT_TRUE(readWords(second, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        for (int i = 0; i < 2; i++) {
            Element* e = nullptr;
            if (!Element::route_decode(s, e)) return false;
            if (QvMCluster* c = dynamic_cast<QvMCluster*>(e)) clusters.push_back(c->getName().c_str());
            Element::discard(e);
        }
        return s.route(version) != 0;
    }));
    EXPECT_EQ((std::vector<std::string>{"south", "north"}), clusters);
    std::string line = version.c_str();
    ASSERT_GT(line.size(), 6u) << line;
    EXPECT_EQ("  230\n", line.substr(line.size() - 6)) << line;

    runAs(DAEMON_USER, [&] {
        FakePeer peer(block, "hostC");
        peer.setTimeout(3000);  // a refusal: nothing comes
        std::vector<unsigned> refused;
        ASSERT_TRUE(peer.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(peer.send(QueryMClusterCmd, query));
        EXPECT_FALSE(peer.readRecord(refused));
    });
}

// 181 only from a central manager of a configured remote cluster and only
// for that cluster's own name: answered with the integer element and the
// count (no step of this daemon has a part on north); every other sender
// or name gets nothing.
TEST_F(RemoteQueryDaemonTest, ScaleAcrossJobsGoOnlyToTheAskingClustersManager) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Case {
        const char* what;
        const char* from;
        const char* cluster;
        bool answered;
    } cases[] = {
        {"north's central manager for north", "hostD", "north", true},
        {"north's central manager for east", "hostD", "east", false},
        {"north's central manager for south", "hostD", "south", false},
        {"this cluster's central manager", "hostB", "south", false},
        {"north's job-queue daemon", "hostC", "north", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body body;
        body.str(c.cluster);
        std::vector<unsigned> answer;
        bool got = false;
        runAs(DAEMON_USER, [&] {
            FakePeer peer(block, c.from);
            peer.setTimeout(c.answered ? 10000 : 3000);  // a refusal: nothing comes
            ASSERT_TRUE(peer.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactCM;
            ASSERT_TRUE(peer.send(RemoteSendAllJobsCmd, body, header));
            got = peer.readRecord(answer);
        });
        EXPECT_EQ(c.answered, got) << log.text();
        if (c.answered) {
            EXPECT_EQ((std::vector<unsigned>{QV_IntegerType, 0}), answer);
        }
    }
}

// 146 for a checkpoint ordered from north: answered 1, then the result goes
// to north's outbound daemon as one CkptReturnData carrying the update's
// event and return code, for the command's host and port.
TEST_F(RemoteQueryDaemonTest, ACheckpointsResultGoesHomeToTheWaitingCommand) {
    ASSERT_TRUE(north.listen(NORTH_SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    CkptUpdateData* u = new CkptUpdateData();
    u->get_ref("test");
    u->step_id = "hostN.1.0";
    u->event(CkptUpdateData::CKPT_END);
    u->return_code = 7;
    RemoteCmdParms* route = new RemoteCmdParms();
    route->orig_cluster = "north";
    route->local_outbound_schedd = "hostC";
    route->orig_host_name = "hostN";
    route->socket_port = COMMAND_PORT;
    u->remoteParms(route);
    int word = routeWord(QV_XactSchedd, QV_XactSchedd, RemoteCkptUpdateCmd);
    Body body;
    appendWords(body, objectWords(QV_PROTOCOL_VERSION, word, [&](QvStream& stream) { return u->route(stream) != 0; }));
    u->rel_ref("test");
    int ack = FakePeer::NO_ACK;
    runAs(DAEMON_USER, [&] {
        FakePeer peer(block, "hostB");
        if (peer.connect(address(), SCHEDD_PORT) && peer.send(RemoteCkptUpdateCmd, body)) ack = peer.ack();
    });
    EXPECT_EQ(1, ack) << log.text();

    ASSERT_TRUE(waitUntil([&] {
        for (const Received& r : north.journal())
            if (r.code == RemoteReturnCmd) return true;
        return false;
    }, 20000)) << log.text();
    std::vector<Received> relayed;
    for (const Received& r : north.journal())
        if (r.code == RemoteReturnCmd) relayed.push_back(r);
    ASSERT_EQ(1u, relayed.size());
    Element* e = nullptr;
    ASSERT_TRUE(readWords(relayed[0].body, 0, QV_PROTOCOL_VERSION,
                          [&](QvStream& s) { return Element::route_decode(s, e) != 0; }));
    CkptReturnData* data = dynamic_cast<CkptReturnData*>(e);
    ASSERT_NE(nullptr, data);
    data->get_ref("test");
    EXPECT_EQ(FINAL_DATA, data->data_type);
    EXPECT_EQ(0, data->return_code);
    EXPECT_EQ("hostN", std::string(data->dest_host_name.c_str()));
    EXPECT_EQ(COMMAND_PORT, data->socket_port);
    ASSERT_NE(nullptr, data->update());
    EXPECT_EQ(CkptUpdateData::CKPT_END, data->update()->event());
    EXPECT_EQ(7, data->update()->return_code);
    data->rel_ref("test");
}

}  // namespace
}  // namespace qvharness
