// The spreading of a new manager's name on the in-process master, with
// loopback peers playing the masters of a block of eight hosts (in two
// regions or none) and the versions they spoke last: who is told, by the
// sender or left to the resource manager and region manager masters.
// Then the version latch and the version-recording notices on their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "ManagerRoleFixture.h"
#include "NoticeJournal.h"
#include "NoticeTransactionsOut.h"
#include "VersionLatch.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvRegion.h"
#include "fwork/AllCommands.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const std::vector<std::string> HOSTS = {"hostA", "hostB", "hostC", "hostD", "hostE", "hostF", "hostG", "hostH"};
const char* const SENTINEL = "end of the test's notices";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string journalText(FakePeer& p) {
    std::string text;
    for (const Received& r : notices(p)) text += std::to_string(r.code) + " " + bodyString(r) + "; ";
    return text;
}

// The sentinel has come, and every connection accepted before its own has
// ended: each connection is journaled by a thread of its own, so an earlier
// one may be journaled later.
bool sentinelSettled(FakePeer& p) {
    std::vector<Received> all = p.journal();
    int last = -1;
    for (const Received& r : all)
        if (!r.endOfTransmission() && bodyString(r) == SENTINEL) last = r.connection;
    if (last < 0) return false;
    for (int c = 0; c < last; c++) {
        bool ended = false;
        for (const Received& r : all) ended = ended || (r.connection == c && r.endOfTransmission());
        if (!ended) return false;
    }
    return true;
}

// The masters of the block, one peer each, and the versions they spoke.
class NoticePeersTest : public ManagerRoleTest {
protected:
    void SetUp() override {
        ManagerRoleTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        config.setMachines(HOSTS);
    }
    void TearDown() override {
        unsetenv("QV_SIMULATOR");
        peers.clear();
        dropMasterQueues(HOSTS);
        ManagerRoleTest::TearDown();
    }
    // East: hostA to hostD; west: hostE to hostH.
    void regions(const std::string& east_managers, const std::string& west_managers) {
        for (size_t i = 0; i < HOSTS.size(); i++)
            config.setMachineLines(HOSTS[i], {std::string("region = ") + (i < 4 ? "east" : "west")});
        config.addStanza("east", {"type = region", "region_mgr_list = " + east_managers});
        config.addStanza("west", {"type = region", "region_mgr_list = " + west_managers});
    }
    void listen() {
        for (const std::string& h : HOSTS) {
            peers[h].reset(new FakePeer(block, h));
            ASSERT_TRUE(peers[h]->listen(MASTER_STREAM_PORT)) << h;
        }
    }
    // Every host 230 unless `given` ("hostC=210 ...") says otherwise; -1:
    // none known. As a header from the host's master records it.
    void versions(const std::string& given) {
        for (const std::string& h : HOSTS) Machine::get_machine(h.c_str())->setLastKnownVersion(230);
        for (const std::string& w : words(given)) {
            size_t eq = w.find('=');
            Machine::get_machine(w.substr(0, eq).c_str())->setLastKnownVersion(std::stoi(w.substr(eq + 1)));
        }
    }
    // Once a last notice behind everything queued has reached every peer,
    // the notices of `code` each host got before it.
    std::map<std::string, int> receivedBySentinel(int code) {
        for (const std::string& h : HOSTS)
            Machine::get_machine(h.c_str())->queueStreamMaster(new RegMgrnotifyStreamCommandOut(string(SENTINEL)));
        std::map<std::string, int> got;
        for (const std::string& h : HOSTS) {
            FakePeer& p = *peers[h];
            EXPECT_TRUE(waitUntil([&] { return sentinelSettled(p); }, 20000))
                << h << ": " << journalText(p);
            for (const Received& r : notices(p))
                if (r.code == code && bodyString(r) != SENTINEL) got[h]++;
        }
        return got;
    }

    std::map<std::string, std::unique_ptr<FakePeer>> peers;
};

enum Op { CM_SENT, CM_RECEIVED, RESD_SENT, REGMGR_SENT };

struct FanOutCase {
    const char* name;
    const char* cm_list;
    const char* resd_list;
    const char* east;  // the regions' managers; null: no regions
    const char* west;
    const char* reader;
    Op op;
    const char* versions;
    bool simulator;
    // What follows:
    const char* told;  // the hosts told once; every other host is not told
    int oldest_resd;   // -2: not looked at
    int region_threads;
};

class FanOutTest : public NoticePeersTest, public ::testing::WithParamInterface<FanOutCase> {};

TEST_P(FanOutTest, EachMasterIsToldOnceByTheSenderOrItsForwarder) {
    const FanOutCase& c = GetParam();
    config.set("CENTRAL_MANAGER_LIST", c.cm_list);
    config.set("RESOURCE_MGR_LIST", c.resd_list);
    if (c.east) regions(c.east, c.west);
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(readAs(c.reader));
    master().installHostMap();
    versions(c.versions);
    if (c.simulator) setenv("QV_SIMULATOR", "1", 1);
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    const int codes[] = {CMnotifyCmd, CMnotifyCmd, RESDnotifyCmd, RegMgrNotifyCmd};
    switch (c.op) {
        case CM_SENT:
            master().Last_known_CM = c.reader;
            underReadLock([&] { master().sendCMnotifications(); });
            break;
        case CM_RECEIVED: {
            string manager = "hostA";
            SemaphoreConfig::lockConfigWrite("FanOutTest");
            master().cm_notify(manager);
            SemaphoreConfig::unlockConfig("FanOutTest");
            break;
        }
        case RESD_SENT:
            master().Last_known_RESD = c.reader;
            underReadLock([&] { master().sendRESDnotifications(); });
            break;
        case REGMGR_SENT:
            master().Last_known_RegMgr = c.reader;
            underReadLock([&] { master().sendRegMgrnotifications(); });
            break;
    }
    // The region threads have queued all they will.
    ASSERT_TRUE(waitUntil([&] { return captured.log().count(" notices to region ") == c.region_threads; }, 20000))
        << captured.log().all();
    std::map<std::string, int> got = receivedBySentinel(codes[c.op]);
    std::string log = captured.log().all();
    std::vector<std::string> told = words(c.told);
    for (const std::string& h : HOSTS) {
        bool expected = std::find(told.begin(), told.end(), h) != told.end();
        EXPECT_EQ(expected ? 1 : 0, got[h]) << h << "\n" << log;
    }
    if (c.oldest_resd != -2) {
        EXPECT_EQ(c.oldest_resd, master().oldestRESDVersion());
    }
    EXPECT_EQ(1, captured.log().count("Telling the local daemons that the")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    FanOuts, FanOutTest,
    ::testing::Values(
        FanOutCase{"TheOnlyResourceManagerHostIsTheCentralManagerHost", "hostA", "hostA", nullptr, nullptr, "hostA",
                   CM_SENT, "", false, "hostB hostC hostD hostE hostF hostG hostH", 230, 0},
        FanOutCase{"AnOldResourceManagerMasterHasTheSenderTellEveryone", "hostA", "hostB hostC", nullptr, nullptr,
                   "hostA", CM_SENT, "hostC=210", false, "hostB hostC hostD hostE hostF hostG hostH", 210, 0},
        FanOutCase{"AHostOnBothListsIsToldOnce", "hostA hostB", "hostB", nullptr, nullptr, "hostA", CM_SENT, "",
                   false, "hostB", 230, 0},
        FanOutCase{"NothingGoesToThisHostOrTheCentralManagersBeforeIt", "hostA hostB hostC hostD", "hostA", nullptr,
                   nullptr, "hostC", CM_SENT, "", false, "hostA hostD", 230, 0},
        FanOutCase{"WithoutRegionsTheResourceManagersMasterTellsAllButTheManagers", "hostA", "hostB", nullptr, nullptr,
                   "hostB", CM_RECEIVED, "", false, "hostC hostD hostE hostF hostG hostH", -2, 0},
        FanOutCase{"ARegionOfManagerHostsOnlyIsToldNothing", "hostA", "hostB", "hostA hostB", "hostE", "hostB",
                   CM_RECEIVED, "", false, "hostE", -2, 2},
        FanOutCase{"AnOldRegionManagerHasItsRegionToldDirectly", "hostA", "hostB", "hostA hostB", "hostE", "hostB",
                   CM_RECEIVED, "hostE=210", false, "hostE hostF hostG hostH", -2, 2},
        FanOutCase{"TheSimulatorTellsOnlyTheManagerHosts", "hostA hostB", "hostC", nullptr, nullptr, "hostA", CM_SENT,
                   "hostC=210", true, "hostB hostC", -2, 0},
        FanOutCase{"TheResourceManagerIsSpreadThroughTheRegions", "hostH", "hostA hostB", "hostC", "hostE", "hostA",
                   RESD_SENT, "hostE=210", false, "hostB hostC hostE hostF hostG hostH", -2, 2},
        FanOutCase{"TheRegionManagerTellsItsRegionAndTheManagersAfterIt", "hostH", "hostH", "hostA hostB hostC",
                   "hostE", "hostB", REGMGR_SENT, "", false, "hostC hostD", -2, 0}),
    [](const ::testing::TestParamInfo<FanOutCase>& info) { return std::string(info.param.name); });

// ---- the latch and the version-recording notices ----

std::atomic<int> notices_gone{0};

// A notice that counts its end before its latch hears of it.
class CountedNotice : public CMnotifyRESDOut {
public:
    explicit CountedNotice(VersionLatch* latch) : CMnotifyRESDOut(string("hostA"), latch) {}
    ~CountedNotice() override { notices_gone++; }
};

class VersionLatchTest : public NoticePeersTest {};

TEST_F(VersionLatchTest, TheWaitEndsOnlyOnceEveryNoticeIsGoneHoweverItWent) {
    config.set("CENTRAL_MANAGER_LIST", "hostA");
    FakePeer b(block, "hostB");
    ASSERT_TRUE(b.listen(MASTER_STREAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    notices_gone = 0;
    VersionLatch* latch = new VersionLatch(4, "test_latch");
    CountedNotice* held = new CountedNotice(latch);
    held->get_ref("test");
    Machine::get_machine("hostB")->queueStreamMaster(new CountedNotice(latch));  // delivered
    Machine::get_machine("hostC")->queueStreamMaster(new CountedNotice(latch));  // no one listens: dropped
    Machine::queueTransaction(nullptr, "master", MASTER_STREAM_PORT, new CountedNotice(latch), SockStream, 0);
    std::atomic<int> gone_at_wake{-1};
    std::thread sender([&] {
        latch->waitAndRelease();
        gone_at_wake = notices_gone.load();
    });
    ASSERT_TRUE(b.waitForReceived(1, 20000));
    ASSERT_TRUE(waitUntil([&] { return notices_gone.load() == 3; }, 30000)) << notices_gone.load();
    EXPECT_EQ(-1, gone_at_wake.load());
    held->rel_ref("test");
    sender.join();
    EXPECT_EQ(4, gone_at_wake.load());

    // A sender that does not wait lets go first; the last notice frees it.
    notices_gone = 0;
    latch = new VersionLatch(2, "test_latch");
    Machine::get_machine("hostB")->queueStreamMaster(new CountedNotice(latch));
    CountedNotice* last = new CountedNotice(latch);
    last->get_ref("test");
    latch->release();
    ASSERT_TRUE(waitUntil([&] { return notices_gone.load() == 1; }, 20000));
    last->rel_ref("test");
    EXPECT_EQ(2, notices_gone.load());

    // A latch for no notice does not wait.
    (new VersionLatch(0, "test_latch"))->waitAndRelease();
}

struct RecordingCase {
    const char* name;
    bool region;           // the region's version, else the master's
    bool latch;
    std::vector<int> sent;  // the peers' versions, in order
    int recorded;
};

class VersionRecordingTest : public NoticePeersTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(VersionRecordingTest, TheOldestVersionIsOnlyEverLowered) {
    const RecordingCase& c = GetParam();
    config.set("CENTRAL_MANAGER_LIST", "hostA");
    regions("hostB", "hostE");
    FakePeer b(block, "hostB");
    ASSERT_TRUE(b.listen(MASTER_STREAM_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    QvRegion* east = QvConfig::this_cluster->getRegion("east");
    ASSERT_NE(nullptr, east);
    Machine* host = Machine::get_machine("hostB");
    size_t sent = 0;
    for (int version : c.sent) {
        host->setLastKnownVersion(version);
        VersionLatch* latch = c.latch ? new VersionLatch(1, "test_latch") : nullptr;
        string manager = "hostA";
        if (c.region) host->queueStreamMaster(new CMnotifyRegMgrOut(manager, east, latch));
        else host->queueStreamMaster(new CMnotifyRESDOut(manager, latch));
        if (latch) latch->waitAndRelease();
        ++sent;
        ASSERT_TRUE(waitUntil([&] { return notices(b).size() >= sent; }, 20000));
    }
    if (!c.latch) {
        // Nothing waited for the last one: a later notice behind it on the
        // same queue shows that it has run.
        host->queueStreamMaster(new RegMgrnotifyStreamCommandOut(string(SENTINEL)));
        ASSERT_TRUE(waitUntil([&] { return sentinelSettled(b); }, 20000));
    }
    EXPECT_EQ(c.recorded, c.region ? east->oldestRegMgrVersion() : master().oldestRESDVersion());
    east->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRecordingTest,
    ::testing::Values(RecordingCase{"AnOlderPeerLowersIt", false, true, {230, 220}, 220},
                      RecordingCase{"ANewerPeerDoesNotRaiseIt", false, true, {220, 230}, 220},
                      RecordingCase{"AnUnknownVersionRecordsNothing", false, true, {-1}, -1},
                      RecordingCase{"WithoutALatchNothingIsRecorded", false, false, {220}, -1},
                      RecordingCase{"TheRegionsVersionToo", true, true, {230, 210, 220}, 210}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
