// A real Quivr_schedd on hostA as cluster north's local outbound daemon; a
// user's command on hostB (fake peers: one sends 135, one per request waits
// for its results on a port of its own), south's inbound daemons hostC and hostD (fake peers answering
// 142), hostF the only (outbound) host of cluster west.
#include <pwd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RemoteCmdTestRecords.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/PrioParms.h"

namespace qvharness {
namespace {

class RemoteCmdOutboundTest : public ScheddDaemonTest {
protected:
    RemoteCmdOutboundTest()
        : ScheddDaemonTest(6), firstInbound(block, "hostC"), secondInbound(block, "hostD") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC hostD", "outbound_hosts = hostE"});
        config.addStanza("west", {"type = multicluster", "outbound_hosts = hostF"});
        commandPort = block.port() + 7;
    }

    // The command's listener for the results on `port`, listening.
    bool listenFor(int port) {
        std::unique_ptr<FakePeer>& peer = commands[port];
        peer.reset(new FakePeer(block, "hostB"));
        peer->answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        return peer->listen(port);
    }

    // The command's record: a priority change (or a query of `orig_cmd`)
    // for `target`, naming root, a host of south and cluster east as its
    // origin, waiting on `port`.
    Record<CmdParms> request(const char* target, int port, int orig_cmd = -1) {
        Record<CmdParms> parms(orig_cmd < 0 ? (CmdParms*)newRecord<PrioParms>().release()
                                            : (CmdParms*)newRecord<QueryParms>().release());
        routeRecord(*parms, "east", target, "hostE", port, "root", 0);
        parms->remoteCmdParms()->orig_cmd = orig_cmd;
        return parms;
    }

    // Sends 135 from hostB as the user nobody: the ack, or NO_ACK.
    int sendCommand(const Body& body) {
        int ack = FakePeer::NO_ACK;
        runAs(ORDINARY_USER, [&] {
            FakePeer peer(block, "hostB");
            if (peer.connect(address(), SCHEDD_PORT) && peer.send(RemoteCmd, body)) ack = peer.ack();
        });
        return ack;
    }

    // The results the command got on `port` (straight from hostA).
    std::vector<Record<ReturnData>> results(int port) {
        return commands.count(port) ? resultsFor(*commands[port], port) : std::vector<Record<ReturnData>>();
    }
    bool waitForResult(int port) {
        return waitUntil([&] { return !results(port).empty(); }, 20000);
    }

    std::map<int, std::unique_ptr<FakePeer>> commands;
    FakePeer firstInbound;
    FakePeer secondInbound;
    int commandPort = 0;
};

// What the local outbound daemon makes of a command as a table: the record
// it sends on names the command's verified user and machine and this
// cluster whatever the command wrote; the inbound daemon's refusals, a
// cluster it cannot reach and the queries a peer of version 219 does not
// know come back to the command's own machine as results.
TEST_F(RemoteCmdOutboundTest, CommandsGoOnAsTheirVerifiedUserOrComeBackAsResults) {
    firstInbound.answer(ScheddRemoteCmd, std::vector<FakePeer::Reply>{FakePeer::Reply::ack(0), FakePeer::Reply::ack(2),
                                                                      FakePeer::Reply::ack(-1), FakePeer::Reply::ack(0)});
    ASSERT_TRUE(firstInbound.listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct passwd* nobody = getpwnam(ORDINARY_NAME);
    ASSERT_NE(nullptr, nobody);

    EXPECT_EQ(-1, sendCommand(Body().i32(5)));  // no record

    struct Case {
        const char* what;
        const char* target;
        int orig_cmd;
        int forwarded_cmd;  // OrigCmd as it arrives at hostC; 0: nothing arrives
        int cmd;            // the result's command code; 0: no result
        int rc;
        const char* text;
    } cases[] = {
        {"taken", "south", -1, -1, 0, 0, ""},
        {"refused as not an inbound daemon for north", "south", -1, -1, -9, -2, "2512-258"},
        {"refused otherwise", "south", -1, -1, -9, -2, "2539-851"},
        {"a cluster level query to a current peer", "south", QueryClusterLevelCmd, QueryClustersCmd, 0, 0, ""},
        {"a cluster without inbound daemons", "west", -1, 0, -9, -2, "west"},
        {"a cluster nobody configured", "nowhere", -1, 0, -9, -2, "nowhere"},
    };
    int port = commandPort;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port++;
        ASSERT_TRUE(listenFor(port));
        size_t before = journalOf(firstInbound, ScheddRemoteCmd).size();
        Record<CmdParms> parms = request(c.target, port, c.orig_cmd);
        EXPECT_EQ(0, sendCommand(recordBody(*parms, RemoteCmd))) << log.text();
        if (c.forwarded_cmd != 0) {
            ASSERT_TRUE(waitUntil([&] { return journalOf(firstInbound, ScheddRemoteCmd).size() > before; }, 20000))
                << log.text();
            Record<CmdParms> sent = journalled<CmdParms>(journalOf(firstInbound, ScheddRemoteCmd).back());
            ASSERT_TRUE(sent);
            RemoteCmdParms* route = sent->remoteCmdParms();
            ASSERT_NE(nullptr, route);
            EXPECT_EQ(ScheddRemoteCmd, sent->cmd);
            EXPECT_EQ(ORDINARY_NAME, std::string(sent->user_name.c_str()));
            EXPECT_EQ((int)nobody->pw_uid, sent->user_id);
            EXPECT_EQ(ORDINARY_NAME, std::string(route->orig_user_name.c_str()));
            EXPECT_EQ("hostB", std::string(route->orig_host_name.c_str()));
            EXPECT_EQ("north", std::string(route->orig_cluster.c_str()));
            EXPECT_EQ("hostA", std::string(route->local_outbound_schedd.c_str()));
            EXPECT_EQ(port, route->socket_port);
            EXPECT_EQ(c.forwarded_cmd, route->orig_cmd);
        }
        if (c.cmd != 0) {
            ASSERT_TRUE(waitForResult(port)) << log.text();
            std::vector<Record<ReturnData>> got = results(port);
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(c.cmd, got[0]->cmd);
            EXPECT_EQ(c.rc, got[0]->return_code);
            EXPECT_EQ(FINAL_DATA, got[0]->data_type);
            EXPECT_NE(std::string::npos, std::string(got[0]->messages().c_str()).find(c.text))
                << got[0]->messages().c_str();
        }
    }

    // hostC now tells it is of version 219: the three newer queries are
    // refused here with their own codes.
    auto tellVersion = [&](int version) {
        FakePeer teller(block, "hostC");
        Header header;
        header.version = version;
        ASSERT_TRUE(teller.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(teller.send(RemoteReturnCmd, Body().i32(5), header));
        EXPECT_EQ(0, teller.ack());
    };
    ASSERT_NO_FATAL_FAILURE(tellVersion(219));
    size_t forwarded = journalOf(firstInbound, ScheddRemoteCmd).size();
    for (int query : {QueryMachineGroupCmd, QueryJobQueueSummaryCmd, QueryClusterLevelCmd}) {
        SCOPED_TRACE(query);
        port++;
        ASSERT_TRUE(listenFor(port));
        EXPECT_EQ(0, sendCommand(recordBody(*request("south", port, query), RemoteCmd)));
        ASSERT_TRUE(waitForResult(port)) << log.text();
        std::vector<Record<ReturnData>> got = results(port);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(query, got[0]->cmd);
        EXPECT_EQ(-39, got[0]->return_code);
        EXPECT_NE(std::string::npos, std::string(got[0]->messages().c_str()).find("2539-896"));
    }
    EXPECT_EQ(forwarded, journalOf(firstInbound, ScheddRemoteCmd).size());
    // At 220 the cluster level query goes on, as a cluster query.
    ASSERT_NO_FATAL_FAILURE(tellVersion(220));
    port++;
    ASSERT_TRUE(listenFor(port));
    EXPECT_EQ(0, sendCommand(recordBody(*request("south", port, QueryClusterLevelCmd), RemoteCmd)));
    ASSERT_TRUE(waitUntil([&] { return journalOf(firstInbound, ScheddRemoteCmd).size() > forwarded; }, 20000));
    Record<CmdParms> cluster_query = journalled<CmdParms>(journalOf(firstInbound, ScheddRemoteCmd).back());
    ASSERT_TRUE(cluster_query);
    EXPECT_EQ(QueryClustersCmd, cluster_query->remoteCmdParms()->orig_cmd);
    // Nothing came back for the requests that were taken.
    EXPECT_TRUE(results(commandPort + 1).empty());
    EXPECT_TRUE(results(commandPort + 4).empty());
    for (auto& listener : commands)
        for (const Received& r : journalOf(*listener.second, RemoteReturnCmd)) EXPECT_EQ("hostA", r.from);
}

// The first inbound daemon cannot be reached: four attempts there, then
// the second with a fresh count; when neither can, the command hears so
// once.
TEST_F(RemoteCmdOutboundTest, UnreachableInboundDaemonsAreTriedInTurn) {
    secondInbound.answer(ScheddRemoteCmd, FakePeer::Reply::ack(0));
    ASSERT_TRUE(listenFor(commandPort + 1));
    ASSERT_TRUE(listenFor(commandPort + 2));
    ASSERT_TRUE(secondInbound.listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());

    EXPECT_EQ(0, sendCommand(recordBody(*request("south", commandPort + 1), RemoteCmd)));
    ASSERT_TRUE(secondInbound.waitForReceived(1, 30000)) << log.text();
    EXPECT_EQ(1u, journalOf(secondInbound, ScheddRemoteCmd).size());
    EXPECT_EQ(1, log.count("Failed to send transaction to Schedd on hostC, 4 times.")) << log.text();

    secondInbound.stop();
    EXPECT_EQ(0, sendCommand(recordBody(*request("south", commandPort + 2), RemoteCmd)));
    ASSERT_TRUE(waitForResult(commandPort + 2)) << log.text();
    ASSERT_TRUE(log.waitForLine("Failed to send transaction to Schedd on hostD, 4 times.", 10000));
    std::vector<Record<ReturnData>> got = results(commandPort + 2);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(-2, got[0]->return_code);
    EXPECT_NE(std::string::npos,
              std::string(got[0]->messages().c_str())
                  .find("2539-852 The local Schedd failed to connect to the remote inbound schedd in cluster south."));
    EXPECT_TRUE(results(commandPort + 1).empty());
}

}  // namespace
}  // namespace qvharness
