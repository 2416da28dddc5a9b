// The machine status command's queries at a real resource manager: a fake
// client on the daemon's own host sends the query parameters and reads the
// answer's record (the router's groups and machines, then the ending
// integer). Machines are heard from when they send any collector record
// (here a start daemon shutdown).
#include <string>
#include <vector>

#include "ObjectWords.h"
#include "ResMgrDaemonTest.h"
#include "UserCommand.h"
#include "fwork/RouteWord.h"
#include "config/QvCluster.h"
#include "job/QueryParms.h"

namespace qvharness {
namespace {

// Destination comes first, as in to(QV_XactResd, QV_XactAPI) for a client's query to the resource
// manager; the other header fields keep their defaults.
Header to(int destination, int origin) {
    Header h;
    h.destination = destination;
    h.origin = origin;
    return h;
}

// Encodes the body with QueryParms' own route, so the test sends what that class writes instead of
// a hand-made copy of its layout.
std::vector<unsigned> queryParms(int code, int flag, const std::vector<std::string>& hosts) {
    QueryParms* parms = new QueryParms();
    // Held across the encoding and given back below, once the words are complete.
    parms->get_ref("test");
    parms->flag = flag;
    for (const std::string& h : hosts) parms->host_list.insert(string(h.c_str()));
    std::vector<unsigned> words = objectWords(230, routeWord(QV_XactAPI, QV_XactResd, code),
                                              [&](QvStream& stream) { return parms->route(stream) != 0; });
    parms->rel_ref("test");
    return words;
}

class ResMgrQueriesTest : public ResMgrDaemonTest {
protected:
    // Only hostB and hostC name a group; hostD and hostE fall to the generated one. hostF exists
    // as a host on the test network but has no stanza until a test adds one. Stanzas must be in
    // place before the daemon starts.
    ResMgrQueriesTest() {
        config.setMachines({"hostA"});
        for (char c = 'B'; c <= 'F'; c++) block.addHost(std::string("host") + c);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
        config.setStanza("hostB", {"type = machine", "machine_group = rack1"});
        config.setStanza("hostC", {"type = machine", "machine_group = rack1"});
        config.setStanza("hostD", {"type = machine"});
        config.setStanza("hostE", {"type = machine"});
        config.setStanza("rack1", {"type = machine_group"});
    }

    // hostB and hostD are heard from; hostC and hostE are not.
    void startHeard() {
        ASSERT_NO_FATAL_FAILURE(startServing());
        for (const char* host : {"hostB", "hostD"}) {
            FakePeer startd(block, host);
            ASSERT_TRUE(startd.connect(address(), RESMGR_STREAM_PORT));
            ASSERT_TRUE(startd.send(StartdShutdownCmd, Body(), to(QV_XactResd, QV_XactStartd)));
            ASSERT_TRUE(startd.sendEndOfTransmission());
            // Waits up to 10 seconds for the daemon to end the connection, so that a query sent
            // next does not overtake the report that marks the host as heard from.
            ASSERT_TRUE(startd.closedByPeer(10000));
        }
    }

    // The answer's words, empty when none came.
    std::vector<unsigned> ask(int code, int flag, const std::vector<std::string>& hosts) {
        // Each question uses a new connection from the daemon's own host, so the cases of a table
        // do not share a stream.
        FakePeer client(block, "hostA");
        client.setTimeout(10000);
        std::vector<unsigned> words;
        Body body;
        appendWords(body, queryParms(code, flag, hosts));
        // Any failing step yields an empty vector, which the size checks in the tests turn into a
        // failure that shows the daemon's log.
        if (!client.connect(address(), RESMGR_STREAM_PORT) ||
            !client.send(code, body, to(QV_XactResd, QV_XactAPI)) || !client.readRecord(words))
            return {};
        return words;
    }
};


// One started daemon answers the whole table. Each case checks the group count, the ending
// integer, and which names do and do not occur in the answer.
TEST_F(ResMgrQueriesTest, MachineQueryListsTheEligibleMachinesOfWhatItAsks) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    struct Case {
        const char* name;
        int flag;
        std::vector<std::string> hosts;
        // Stays 0 for queries by name, even for a group's name: rack1 then yields its eligible
        // machine hostB and no group.
        int groups;  // groups in the answer: rack1, +others and the default one
        std::vector<std::string> listed, unlisted;
    } cases[] = {
        {"all: every group, only heard-from current machines", QUERY_ALL, {}, 3, {"hostB", "hostD", "rack1", "+others"},
         {"hostC", "hostE"}},
        {"all with another bit: the router writes every member", QUERY_ALL | QUERY_HOST, {}, 3,
         {"hostB", "hostC", "hostD", "hostE"}, {}},
        {"others: the generated groups' eligible members", QUERY_HOST, {"others"}, 0, {"hostD"},
         {"hostB", "hostC", "hostE"}},
        {"OTHERS in capitals", QUERY_HOST, {"OTHERS"}, 0, {"hostD"}, {"hostB", "hostE"}},
        {"a group by its name", QUERY_HOST, {"rack1"}, 0, {"hostB"}, {"hostC", "hostD"}},
        {"a machine heard from", QUERY_HOST, {"hostD"}, 0, {"hostD"}, {"hostB"}},
        {"a machine not heard from", QUERY_HOST, {"hostC"}, 0, {}, {"hostC"}},
        {"a generated group's name is a machine name", QUERY_HOST, {"+others"}, 0, {}, {"hostD", "hostE"}},
        {"a name that is neither", QUERY_HOST, {"nosuch"}, 0, {}, {"hostB", "hostD"}},
        {"flags 0", 0, {"rack1"}, 0, {}, {"hostB", "hostD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> words = ask(QueryMachinesCmd, c.flag, c.hosts);
        // Guards the indexing below, which reads the first word and the last but one.
        ASSERT_GE(words.size(), 4u) << log.text();
        EXPECT_EQ((unsigned)c.groups, words[0]);
        // One more word follows the ending integer in the record, hence the position before the
        // last.
        EXPECT_EQ(29u, words[words.size() - 2]) << "the ending integer";
        for (const std::string& h : c.listed) {
            EXPECT_TRUE(carriesText(words, h)) << h;
        }
        // Absence matters as much as presence: hostC shares rack1 with hostB, so it would show up
        // if the test for having been heard from were skipped.
        for (const std::string& h : c.unlisted) {
            EXPECT_FALSE(carriesText(words, h)) << h;
        }
    }
    // Only the case with flags 0 may log this. One line over the ten cases shows that the others
    // were all recognized, including the combined flags.
    EXPECT_EQ(1, log.count("Unknown query machines command type"));
}

// The machine group query: "+" groups and the default stanza are never
// listed; a machine names its group only when current and heard from.
TEST_F(ResMgrQueriesTest, MachineGroupQueryListsNamedGroupsAndThoseOfHeardFromMachines) {
    // The second group has a single machine that is never heard from. It is listed when all groups
    // or its own name are asked for, but not when asked for through hostF.
    config.setStanza("rack2", {"type = machine_group"});
    config.setStanza("hostF", {"type = machine", "machine_group = rack2"});
    ASSERT_NO_FATAL_FAILURE(startHeard());
    struct Case {
        const char* name;
        int flag;
        std::vector<std::string> hosts;
        int groups;
        std::vector<std::string> listed, unlisted;
    } cases[] = {
        {"all: every group but the generated ones and the defaults", QUERY_ALL, {}, 2, {"rack1", "rack2"},
         {"+others"}},
        {"a group by its name", QUERY_HOST, {"rack2"}, 1, {"rack2"}, {"rack1"}},
        {"a heard-from machine gives its group", QUERY_HOST, {"hostB"}, 1, {"rack1"}, {"rack2"}},
        {"a machine not heard from gives nothing", QUERY_HOST, {"hostF"}, 0, {}, {"rack2"}},
        {"a generated group, by name or through its machine", QUERY_HOST, {"+others", "hostD"}, 0, {},
         {"+others"}},
        {"a name that is neither", QUERY_HOST, {"nosuch"}, 0, {}, {}},
        {"flags 0", 0, {"rack1"}, 0, {}, {"rack1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> words = ask(QueryMachineGroupCmd, c.flag, c.hosts);
        ASSERT_GE(words.size(), 4u) << log.text();
        // Unlike the machine query, a query by name counts its groups here: rack2 gives 1, and
        // hostB gives 1 through rack1.
        EXPECT_EQ((unsigned)c.groups, words[0]);
        EXPECT_EQ(29u, words[words.size() - 2]) << "the ending integer";
        for (const std::string& g : c.listed) {
            EXPECT_TRUE(carriesText(words, g)) << g;
        }
        for (const std::string& g : c.unlisted) {
            EXPECT_FALSE(carriesText(words, g)) << g;
        }
    }
    // Logged once, for the case with flags 0; a name that matches nothing gives an empty answer
    // without this line.
    EXPECT_EQ(1, log.count("Unknown query machine group command type"));
}

// The cluster query: the cluster with this host as its resource manager and
// the machine table summed (hostA to hostE; hostA, hostB and hostD heard
// from), or only the ending integer.
TEST_F(ResMgrQueriesTest, ClusterQuerySendsTheClusterWithAFreshSummary) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    std::vector<unsigned> words = ask(QueryClustersCmd, QUERY_ALL, {});
    ASSERT_GE(words.size(), 4u) << log.text();
    QvCluster* cluster = new QvCluster;
    cluster->get_ref("test");
    // Decoding goes through an Element pointer and fills the cluster object made above, whose
    // fields are then compared.
    Element* read = cluster;
    EXPECT_TRUE(readWords(words, 0, 230, [&](QvStream& s) { return Element::route_decode(s, read) != 0; }));
    EXPECT_STREQ("hostA", cluster->resource_manager.c_str());
    // hostF has no stanza in this test, so five machines are configured.
    EXPECT_EQ(5, cluster->machine_total);
    // startHeard reports for hostB and hostD only; the third is hostA, the daemon's own host, from
    // which the query is sent.
    EXPECT_EQ(3, cluster->machines_heard_from);
    cluster->rel_ref("test");
    EXPECT_EQ(29u, words[words.size() - 2]) << "the ending integer";

    struct Case {
        const char* name;
        int flag;
    } bare[] = {{"energy without energy-aware management", QUERY_ENERGY}, {"neither flag", 0}};
    for (const Case& c : bare) {
        SCOPED_TRACE(c.name);
        // The ending integer and the word after it make two. A failed exchange would give 0 words,
        // so it cannot pass for a bare answer.
        EXPECT_EQ(2u, ask(QueryClustersCmd, c.flag, {}).size()) << "only the ending integer";
    }
    // Comes from the query with neither flag; the energy query is a known type and must not add a
    // second line.
    EXPECT_EQ(1, log.count("Unknown query machines command type"));
}

}  // namespace
}  // namespace qvharness
