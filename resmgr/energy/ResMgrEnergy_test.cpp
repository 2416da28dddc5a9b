// Energy-aware management at a real resource manager configured from files
// (no configuration database, so the feature is off): the master's central
// manager notice moves the collector's target and always queues the
// cluster's energy information to it, only from the daemon's own machine;
// the coefficient request, the tag query and deletion answer as a cluster
// without energy-aware management does; the registered-hosts query answers
// nothing.
#include <string>
#include <vector>

#include "ObjectWords.h"
#include "ResMgrDaemonTest.h"
#include "UserCommand.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int COLLECTOR_PORT = 9612;
const unsigned ENDING_TAG = 29;  // the integer element's type

Header from(int origin, int version = QV_PROTOCOL_VERSION) {
    Header h;
    h.origin = origin;
    h.destination = QV_XactResd;
    h.version = version;
    return h;
}

class ResMgrEnergyTest : public ResMgrDaemonTest {
protected:
    ResMgrEnergyTest() {
        config.setMachines({"hostA"});
        for (const char* h : {"hostB", "hostC", "hostD"}) {
            block.addHost(h);
            config.setStanza(h, {"type = machine"});
        }
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
    }

    // The coefficient request from `host`, a header at `version`: the
    // answer's words, empty when none came.
    std::vector<unsigned> coefficients(const std::string& host, int version = QV_PROTOCOL_VERSION) {
        FakePeer peer(block, host);
        peer.setTimeout(10000);
        std::vector<unsigned> words;
        if (!peer.connect(address(), RESMGR_STREAM_PORT) ||
            !peer.send(GetEnergyCoEfficientsCmd, Body(), from(QV_XactStartd, version)) || !peer.readRecord(words))
            return {};
        return words;
    }
    // The master's notice from `host`, with `body` (the new manager's name).
    bool notice(const std::string& host, const Body& body) {
        FakePeer master_client(block, host);
        return master_client.connect(address(), RESMGR_STREAM_PORT) &&
               master_client.send(CMnotifyCmd, body, from(QV_XactMaster)) && master_client.sendEndOfTransmission() &&
               master_client.closedByPeer(10000);
    }
    static std::vector<Received> energyInfo(const FakePeer& collector) {
        std::vector<Received> got;
        for (const Received& r : collector.journal())
            if (!r.malformed && r.code == SendEnergyAwareInfoTransaction) got.push_back(r);
        return got;
    }
    int count(const std::string& text) { return (int)log.count(text); }
};

// The notice from the own master moves the collector's target and sends the
// energy information (off: the flag 0, no coefficients) to the new manager,
// whose machine spoke at 230; an unreadable name sends it again to the
// current one; a notice from another host changes nothing; a manager whose
// machine spoke at 229 gets no energy information (an empty record).
TEST_F(ResMgrEnergyTest, TheOwnMastersNoticeMovesTheCollectorAndSendsTheEnergyInformation) {
    FakePeer collectorC(block, "hostC");
    FakePeer collectorD(block, "hostD");
    ASSERT_TRUE(collectorC.listen(COLLECTOR_PORT));
    ASSERT_TRUE(collectorD.listen(COLLECTOR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    EXPECT_EQ((std::vector<unsigned>{0u}), coefficients("hostC")) << "energy-aware management is off";
    ASSERT_FALSE(coefficients("hostD", 229).empty());

    ASSERT_TRUE(notice("hostA", Body().str("hostC")));
    ASSERT_TRUE(waitUntil([&] { return energyInfo(collectorC).size() >= 1; }, 15000)) << log.text();
    Received first = energyInfo(collectorC)[0];
    EXPECT_EQ(0xC30000F6u, first.route_word);
    EXPECT_EQ((std::vector<unsigned>{0u, 0u}), first.body) << "flag 0, no coefficients";
    EXPECT_EQ(1, count("CM_NOTIFY: Received new central manager hostC."));

    ASSERT_TRUE(notice("hostA", Body()));
    ASSERT_TRUE(waitUntil([&] { return energyInfo(collectorC).size() >= 2; }, 15000)) << log.text();
    EXPECT_EQ(1, count("CM_NOTIFY: Can't receive CM name from master."));

    ASSERT_TRUE(notice("hostB", Body().str("hostD")));
    EXPECT_TRUE(waitUntil([&] { return count("CM_NOTIFY: refused from hostB") == 1; }, 10000)) << log.text();
    EXPECT_EQ(0, count("Received new central manager hostD"));

    // hostD (at 229) gets the header and an empty record, before the next
    // notice moves the queue on.
    ASSERT_TRUE(notice("hostA", Body().str("hostD")));
    ASSERT_TRUE(waitUntil([&] { return energyInfo(collectorD).size() >= 1; }, 15000)) << log.text();
    EXPECT_TRUE(energyInfo(collectorD)[0].body.empty()) << energyInfo(collectorD)[0].body.size() << " words";
    ASSERT_TRUE(notice("hostA", Body().str("hostC")));
    ASSERT_TRUE(waitUntil([&] { return energyInfo(collectorC).size() >= 3; }, 15000)) << log.text();
    EXPECT_EQ(1u, energyInfo(collectorD).size());
}

// A manager whose collector takes no connection gets three attempts, then
// the information is dropped: the next notice's is the only one that
// follows at the next manager.
TEST_F(ResMgrEnergyTest, AnUnreachableCollectorGetsThreeAttempts) {
    FakePeer collectorC(block, "hostC");
    ASSERT_TRUE(collectorC.listen(COLLECTOR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_FALSE(coefficients("hostB").empty());
    ASSERT_FALSE(coefficients("hostC").empty());
    ASSERT_TRUE(notice("hostA", Body().str("hostB")));
    ASSERT_TRUE(waitUntil([&] { return count("Cannot connect to hostB") >= 3; }, 15000)) << log.text();
    // One queue delivers in order: were the first still queued, it would
    // reach hostC before the second of these.
    ASSERT_TRUE(notice("hostA", Body().str("hostC")));
    ASSERT_TRUE(notice("hostA", Body().str("hostC")));
    ASSERT_TRUE(waitUntil([&] { return energyInfo(collectorC).size() >= 2; }, 15000)) << log.text();
    EXPECT_EQ(2u, energyInfo(collectorC).size());
    EXPECT_EQ(3, count("Cannot connect to hostB"));
}

std::vector<unsigned> queryParms(int code, int flag) {
    QueryParms* parms = new QueryParms();
    parms->get_ref("test");
    parms->flag = flag;
    parms->user_name = "root";
    std::vector<unsigned> words = objectWords(230, routeWord(QV_XactCommand, QV_XactResd, code),
                                              [&](QvStream& stream) { return parms->route(stream) != 0; });
    parms->rel_ref("test");
    return words;
}

// Without energy-aware management the tag query answers -2 and the ending
// integer, the deletion -2 once its four fields are read (none with a field
// missing), the cluster's energy query the ending integer alone.
TEST_F(ResMgrEnergyTest, TagQueriesAndDeletionsAnswerThatEnergyIsOff) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    for (int flag : {UserCommand::QUERY_ALL, UserCommand::QUERY_HOST}) {
        FakePeer client(block, "hostA");
        client.setTimeout(10000);
        Body body;
        appendWords(body, queryParms(QueryEnergyTagCmd, flag));
        std::vector<unsigned> words;
        ASSERT_TRUE(client.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(client.send(QueryEnergyTagCmd, body, from(QV_XactCommand)));
        ASSERT_TRUE(client.readRecord(words)) << log.text();
        ASSERT_EQ(3u, words.size());
        EXPECT_EQ((unsigned)-2, words[0]);
        EXPECT_EQ(ENDING_TAG, words[1]);
    }
    {
        FakePeer client(block, "hostA");
        client.setTimeout(10000);
        Body body;
        appendWords(body, queryParms(QueryClustersCmd, UserCommand::QUERY_ENERGY));
        std::vector<unsigned> words;
        ASSERT_TRUE(client.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(client.send(QueryClustersCmd, body, from(QV_XactAPI)));
        ASSERT_TRUE(client.readRecord(words));
        ASSERT_EQ(2u, words.size()) << "the ending integer alone";
        EXPECT_EQ(ENDING_TAG, words[0]);
    }
    struct Case {
        const char* name;
        Body body;
        int ack;
    } cases[] = {
        {"every field", Body().str("root").str("").str("fast").hyper(4102444800LL), -2},
        {"no deadline", Body().str("root").str("").str("fast"), FakePeer::NO_ACK},
        {"nothing", Body(), FakePeer::NO_ACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer client(block, "hostA");
        client.setTimeout(10000);
        ASSERT_TRUE(client.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(client.send(DeleteEnergyTagCmd, c.body, from(QV_XactAPI)));
        EXPECT_EQ(c.ack, client.ack());
    }
    EXPECT_TRUE(waitUntil([&] { return count("Error receiving deadline.") == 1; }, 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return count("Error receiving user_name.") == 1; }, 10000)) << log.text();
    EXPECT_NE(std::string::npos,
              errorText().find("DB is not configured, energy aware management will be disabled."))
        << "said at start-up, before the log opens";
}

// With the configuration from files the registered-hosts query gets
// nothing: the next transaction's answer is the first record that comes.
TEST_F(ResMgrEnergyTest, RegisteredHostsAreNotAnsweredWithoutTheDatabase) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    FakePeer host(block, "hostB");
    host.setTimeout(10000);
    std::vector<unsigned> words;
    ASSERT_TRUE(host.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(host.send(QueryRegisteredHostsCmd, Body(), from(QV_XactMaster)));
    ASSERT_TRUE(host.send(GetEnergyCoEfficientsCmd, Body(), from(QV_XactStartd)));
    ASSERT_TRUE(host.readRecord(words)) << log.text();
    EXPECT_EQ((std::vector<unsigned>{0u}), words);
    EXPECT_TRUE(waitUntil(
        [&] { return count("Configuration host hostB queried registered machine list but config database is not in use") == 1; },
        10000))
        << log.text();
}

}  // namespace
}  // namespace qvharness
