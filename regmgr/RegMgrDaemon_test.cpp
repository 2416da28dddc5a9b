// Quivr_region_mgr itself on a test installation: what it tells the master
// of its machine and the resource manager (the real one, and a fake one
// whose host speaks a given version), what it caches of the energy
// coefficients, and how it starts, rereads and ends.
#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "RegMgrDaemonTest.h"
#include "config/QvRegion.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "job/QvCoEfficients.h"
#include "support/ObjectCoding.h"

namespace qvharness {
namespace {

// Each word goes out most significant byte first, the network order the decoder reads: 0x01020304
// becomes 01 02 03 04, with shift running 24, 16, 8, 0.
Bytes bytesOf(const std::vector<unsigned>& words) {
    Bytes out;
    for (unsigned w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back((unsigned char)((w >> shift) & 0xff));
    return out;
}

// The region object a notice or a region query carries, decoded by the
// library; null when it does not decode.
std::unique_ptr<QvRegion> decodedRegion(const std::vector<unsigned>& words) {
    // The words a fake peer recorded are turned back into bytes so that the library's own decoder,
    // not a second parser in the test, reads the object.
    DecodeStream in(bytesOf(words));
    QvRegion* region = new QvRegion;
    region->get_ref("decodedRegion");
    Element* into = region;
    // A failed decode gives the reference back and returns null, so callers assert on the pointer
    // before they look into the region.
    if (!Element::route_decode(*in, into)) {
        region->rel_ref("decodedRegion");
        return nullptr;
    }
    return std::unique_ptr<QvRegion>(region);
}

// The unqualified string is the program's own class, not std::string; the copy through c_str()
// lets the tests compare and print the name with gtest.
std::string activeManager(QvRegion& region) {
    string out;
    region.get_activeRegMgr(out);
    return out.c_str();
}

// Header of a record that claims to come from the resource manager. Only the version differs
// between callers; it is what the daemon learns about its peer's level.
Header fromResourceManager(int version) {
    Header h;
    h.origin = QV_XactResd;
    h.destination = QV_XactRegMgr;
    h.version = version;
    return h;
}

// ---- with the real resource manager ------------------------------------

class RegMgrWithResourceManagerTest : public RegMgrDaemonTest {
protected:
    // The base fixture is complete by now, so tree.log() can be used for the path. These settings
    // reach the programs only because they are made before the segments are published.
    RegMgrWithResourceManagerTest() : resmgr_log(tree.log() + "/resmgr.log") {
        config.set("RESOURCE_MGR_LOG", resmgr_log.path);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
        // A short interval, so that several keep-alives fall within the test's waiting time.
        config.set("SCHEDD_INTERVAL", "2");
    }

    // Needs the segments published beforehand, since the program is started with hostB's
    // environment. Returns only once the port answers, so a daemon started afterwards finds its
    // resource manager listening.
    void startResourceManager() {
        resmgr = programs.start({QV_RESOURCE_MGR},
                                ProgramOptions{"", tree.log() + "/resmgr.err", {segments.environment("hostB")}});
        ASSERT_GT(resmgr, 0);
        ASSERT_TRUE(waitForPort(block.addressOf("hostB"), REGMGR_RESMGR_PORT, 20000)) << resmgr_log.text();
    }

    // The resource manager's answer to a region query, its first region
    // decoded.
    std::unique_ptr<QvRegion> queriedRegion() {
        // Asks as an API client would: the same origin and destination stand in the header and in
        // the route word the object is encoded with.
        QueryParms parms;
        parms.flag = 1;  // all regions
        Header h;
        h.origin = QV_XactAPI;
        h.destination = QV_XactResd;
        FakePeer asker(block, "hostA");
        std::vector<unsigned> words;
        // The steps run left to right and stop at the first failure, so a refused connection, a
        // failed send and a missing answer all end as null.
        if (!asker.connect(block.addressOf("hostB"), REGMGR_RESMGR_PORT) ||
            !asker.send(QueryRegionsCmd,
                        Body().object(parms, 230, routeWord(QV_XactAPI, QV_XactResd, QueryRegionsCmd)), h) ||
            !asker.readRecord(words))
            return nullptr;
        return decodedRegion(words);
    }

    LogWatch resmgr_log;
    pid_t resmgr = -1;
};

TEST_F(RegMgrWithResourceManagerTest, IsNamedItsRegionsActiveManagerKeptAliveAndToldTheEnergyFunctionIsOff) {
    // start() publishes too, but only when the daemon is launched; the resource manager comes
    // first here and needs the configuration already.
    ASSERT_NO_FATAL_FAILURE(segments.publish());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    ASSERT_NO_FATAL_FAILURE(startServing());

    // Its two listeners: hostA's 9680 and the Unix socket.
    EXPECT_TRUE(waitForPort(address(), REGMGR_STREAM_PORT, 10000));
    // A second client on the Unix socket shows that this listener accepts as well; it is closed at
    // once because nothing is to be sent.
    FakePeer local(block, "hostA");
    EXPECT_TRUE(local.connectUnix(unixPath())) << unixPath();
    local.disconnect();

    ASSERT_TRUE(waitForReceived(master, RegMgrNotifyCmd, 1)) << log.text();
    std::vector<Received> notices = receivedOf(master, RegMgrNotifyCmd);
    // The wait above was for at least one notice; this checks that the start did not send the
    // master a second one.
    EXPECT_EQ(1u, notices.size());
    EXPECT_TRUE(notices[0].body.empty());
    EXPECT_EQ(routeWord(QV_XactRegMgr, QV_XactMaster, RegMgrNotifyCmd), (int)notices[0].route_word);

    const std::string renewed = "REGION_MGR_UPDATE: update timestamp for region manager machine hostA";
    // The query must not overtake the notice: only after this line does the resource manager know
    // hostA as the manager of r1.
    ASSERT_TRUE(resmgr_log.waitForLine("REGION_MGR_NOTIFY: Received new region manager hostA for region r1", 20000))
        << resmgr_log.text() << log.text();
    std::unique_ptr<QvRegion> region = queriedRegion();
    ASSERT_NE(nullptr, region);
    EXPECT_EQ("hostA", activeManager(*region));

    // A keep-alive at start and one every SCHEDD_INTERVAL (2 s) after.
    ASSERT_TRUE(waitUntil([&] { return resmgr_log.count(renewed) >= 3; }, 30000)) << resmgr_log.text();
    // No database: the energy function is off, and the cache says so.
    ASSERT_TRUE(log.waitForLine("The energy function is disabled!", 20000)) << log.text();
    // Checked after the disabled line has come, so the cache has been settled once and an earlier
    // enabled line would already be in the log.
    EXPECT_EQ(0, log.count("The energy function is enabled!"));
}

// ---- with a fake resource manager --------------------------------------

class RegMgrNoticesTest : public RegMgrDaemonTest {
protected:
    // Neither the notice nor the keep-alive has an answer to read, so the fake stays silent on
    // both. The test starts listening itself, when its order of events allows.
    RegMgrNoticesTest() : resmgr(block, "hostB") {
        resmgr.answer(RegMgrNotifyCmd, FakePeer::Reply::none());
        resmgr.answer(RegmgrInfoTransaction, FakePeer::Reply::none());
    }

    // The resource manager's host speaks to the daemon first, at `version`.
    void resourceManagerHostSpeaks(int version) {
        // The speaker uses hostB's address, so the daemon ties the version in the header to the
        // machine it will later send to.
        FakePeer speaker(block, "hostB");
        ASSERT_TRUE(speaker.connect(address(), REGMGR_STREAM_PORT));
        // No end of transmission: its header would speak the test's own
        // version.
        ASSERT_TRUE(speaker.send(RegmgrInfoTransaction, Body(), fromResourceManager(version)));
        // The refusal is expected: the daemon does not serve this command. Its log line proves
        // that the record, header included, has been read, so the version is known before the
        // caller goes on.
        ASSERT_TRUE(log.waitForLine("is not accepted by this program", 10000)) << log.text();
    }

    FakePeer resmgr;
};

struct VersionCase {
    const char* name;
    int version;  // of the header hostB sends the daemon first; 0: none
    bool asked;   // a 249 follows the notice
};

// Runs once for each VersionCase, with the silent resource manager of RegMgrNoticesTest.
class RegMgrVersionTest : public RegMgrNoticesTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RegMgrVersionTest, TheRegionAndTheKeepAliveGoToTheResourceManagerAndARecentOneIsAskedForCoefficients) {
    const VersionCase& c = GetParam();
    // The answer 0 means no energy data, which is why the asked cases end with the disabled line.
    resmgr.answer(GetEnergyCoEfficientsCmd, FakePeer::Reply::ack(0));
    ASSERT_NO_FATAL_FAILURE(startServing());
    if (c.version != 0) {
        ASSERT_NO_FATAL_FAILURE(resourceManagerHostSpeaks(c.version));
    }
    // Listening starts only now. Until then the daemon's notice finds no listener and is retried,
    // so the version from hostB is in place before the notice gets through.
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));

    // The keep-alive follows the notice in the queue, so its arrival shows that the notice is
    // already in the journal and needs no wait of its own.
    ASSERT_TRUE(waitForReceived(resmgr, RegmgrInfoTransaction, 1)) << log.text();
    std::vector<Received> notices = receivedOf(resmgr, RegMgrNotifyCmd);
    ASSERT_EQ(1u, notices.size());
    std::unique_ptr<QvRegion> region = decodedRegion(notices[0].body);
    ASSERT_NE(nullptr, region);
    string name;
    EXPECT_STREQ("r1", region->get_name(name).c_str());
    // 30 and 2 are the heartbeat settings of the base fixture; finding them here shows that they
    // travel inside the region object.
    EXPECT_EQ(30, region->adapterHeartbeatInterval());
    EXPECT_EQ(2, region->adapterHeartbeatRetries());
    EXPECT_TRUE(receivedOf(resmgr, RegmgrInfoTransaction)[0].body.empty());

    if (c.asked) {
        ASSERT_TRUE(waitForReceived(resmgr, GetEnergyCoEfficientsCmd, 1)) << log.text();
        EXPECT_TRUE(receivedOf(resmgr, GetEnergyCoEfficientsCmd)[0].body.empty());
        EXPECT_TRUE(log.waitForLine("The energy function is disabled!")) << log.text();
    } else {
        // The keep-alive is queued after the notice: had a 249 been queued,
        // it would have come before the keep-alive was read.
        EXPECT_TRUE(receivedOf(resmgr, GetEnergyCoEfficientsCmd).empty()) << log.text();
        EXPECT_EQ(0, log.count("get coefficients from Resource Manager"));
        EXPECT_EQ(0, log.count("The energy function is"));
    }
}

// 230 is the lowest version tried that is asked and 229 the highest that is not. With version 0
// nobody speaks to the daemon first, and a host of unheard version is asked too.
INSTANTIATE_TEST_SUITE_P(Versions, RegMgrVersionTest,
                         ::testing::Values(VersionCase{"230", 230, true}, VersionCase{"no header", 0, true},
                                           VersionCase{"229", 229, false}));

// A machine whose region has no stanza announces nothing: the notice's
// record is ended empty, not retried, and no 249 follows.
TEST_F(RegMgrNoticesTest, WithoutItsRegionsStanzaNoRegionIsAnnounced) {
    // The configuration has a stanza for r1 but none for r9, so the daemon knows its region's name
    // and nothing more.
    config.setMachineLines("hostA", {"region = r9"});
    // Armed although no 249 is expected, so that a wrongly sent one would complete normally and
    // show up in the journal and the log.
    resmgr.answer(GetEnergyCoEfficientsCmd, FakePeer::Reply::ack(0));
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The keep-alive marks the point by which the notice, and a 249 queued after it, would have
    // arrived; the checks for absence below rest on that.
    ASSERT_TRUE(waitForReceived(resmgr, RegmgrInfoTransaction, 1)) << log.text();
    std::vector<Received> notices = receivedOf(resmgr, RegMgrNotifyCmd);
    ASSERT_EQ(1u, notices.size());
    EXPECT_TRUE(notices[0].body.empty());
    // A count of one also shows that the notice was not tried again, since each try would log the
    // line anew.
    EXPECT_EQ(1, log.count("the region of this machine (\"r9\") is not configured: no notice is sent.")) << log.text();
    EXPECT_TRUE(receivedOf(resmgr, GetEnergyCoEfficientsCmd).empty());
    EXPECT_EQ(0, log.count("get coefficients from Resource Manager"));
}

// The answers of 249 in turn, one per reread: the cache as each leaves it.
TEST_F(RegMgrNoticesTest, TheCoefficientAnswersFillTheCache) {
    // Each row is a frequency followed by its six coefficients.
    QvCoEfficients two;
    two.append(2400000, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5);
    two.append(1800000, 0.5, 0.25, 0.125, 1, 2, 3);
    // Builds an answer of 1 and then coefficients. The argument only selects the form: a negative
    // one gives the cut record, any other sends both rows whole. The rows are captured by value,
    // so the reply does not depend on the local variable.
    auto withRows = [two](int rows_to_send) {
        return FakePeer::Reply::custom([two, rows_to_send](QvStream& out, const Received&) {
            // The leading 1 announces that coefficients follow; the replies made with ack() carry
            // 0 or -1 alone.
            int one = 1;
            if (!out.route(one)) return false;
            if (rows_to_send < 0) {
                // The count of two rows, then the first frequency alone.
                int count = 2, frequency = 2400000;
                return out.route(count) && out.route(frequency) && out.endofrecord(TRUE);
            }
            // Captures are const inside the lambda, so a copy is routed.
            QvCoEfficients sent = two;
            return sent.route(out) && out.endofrecord(TRUE);
        });
    };
    struct Answer {
        const char* name;
        FakePeer::Reply reply;
        const char* line;  // the daemon's trace of the cache after it
    } answers[] = {
        {"1 with two rows", withRows(2), "The energy function is enabled!"},
        {"0 after a 1", FakePeer::Reply::ack(0), "The energy function is disabled!"},
        {"-1", FakePeer::Reply::ack(-1), "resmgr has energy data = -1"},
        {"cut inside the coefficients", withRows(-1), "ENERGY: Error while receiving node coefficients from hostB"},
    };
    // The order of the array is the order of the replies, which keeps each answer in step with its
    // expected line in the loop below.
    std::vector<FakePeer::Reply> replies;
    for (const Answer& a : answers) replies.push_back(a.reply);
    resmgr.answer(GetEnergyCoEfficientsCmd, replies);
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());

    // n is the number of requests expected so far. The log and the journal only grow, so the waits
    // compare totals with it.
    int n = 0;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        // The start itself asks for the first answer; the other three each need a reread.
        if (n > 0) {
            ASSERT_NO_FATAL_FAILURE(reconfigure());
        }
        ++n;
        ASSERT_TRUE(waitForReceived(resmgr, GetEnergyCoEfficientsCmd, n)) << log.text();
        // The request's arrival does not mean that its answer was handled. The trace on leaving
        // the transaction does, so the answer's line can be looked for without a race.
        ASSERT_TRUE(waitUntil([&] { return log.count("Leave virtual void GetEnergyCoefficientsOutboundTransaction") >= n; },
                              20000))
            << log.text();
        EXPECT_EQ(1, log.count(a.line)) << log.text();
    }
    // Only the first answer was whole coefficients: logged once.
    EXPECT_EQ(1, log.count("The energy function is enabled!"));
    // Only the answer 0 logs this; neither -1 nor the cut record may report the function as
    // disabled.
    EXPECT_EQ(1, log.count("The energy function is disabled!"));
}

// ---- start and end -----------------------------------------------------

struct StartCase {
    const char* name;
    const char* keyword;  // set to `value` before the start; null: nothing
    const char* value;
    bool take_port;  // something holds hostA's 9680
    const char* line;  // in the daemon's log or standard error
};

class RegMgrStartTest : public RegMgrDaemonTest, public ::testing::WithParamInterface<StartCase> {};

// Uses start() and not startServing(), because the daemon is expected to end before it serves.
TEST_P(RegMgrStartTest, AFailedStartEndsWithStatusOneAfterItsCause) {
    const StartCase& c = GetParam();
    if (c.keyword != nullptr) config.set(c.keyword, c.value);
    // Declared outside the condition so that the port stays held until the test ends; inside it,
    // the holder would be gone before the daemon starts.
    FakePeer holder(block, "hostA");
    if (c.take_port) {
        ASSERT_TRUE(holder.listen(REGMGR_STREAM_PORT));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(1, exitStatus()) << log.text() << errorText();
    EXPECT_TRUE(log.find(c.line) >= 0 || LogWatch(errors()).find(c.line) >= 0) << log.text() << errorText();
    // The daemon has ended by now, so no notice can still be on its way to the master.
    EXPECT_TRUE(receivedOf(master, RegMgrNotifyCmd).empty());
}

// The heartbeat port is tried on both sides of its range, 0 below 1 and 70000 above 65535; the
// interval only has a lower bound to break.
INSTANTIATE_TEST_SUITE_P(
    Starts, RegMgrStartTest,
    ::testing::Values(
        StartCase{"port taken", nullptr, nullptr, true, "A listener cannot open its socket"},
        StartCase{"interval 0", "ADAPTER_HEARTBEAT_INTERVAL", "0", false,
                  "ADAPTER_HEARTBEAT_INTERVAL = 0 is not a number of seconds above 0."},
        StartCase{"port 0", "ADAPTER_HEARTBEAT_PORT", "0", false, "ADAPTER_HEARTBEAT_PORT = 0 is not a port of 1 - 65535."},
        StartCase{"port 70000", "ADAPTER_HEARTBEAT_PORT", "70000", false,
                  "ADAPTER_HEARTBEAT_PORT = 70000 is not a port of 1 - 65535."}));

TEST_F(RegMgrDaemonTest, WithoutARasDirectoryTheRasLogGoesToTheLogDirectory) {
    config.set("RAS_LOG_DIRECTORY", "");
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The reread's module, once the log is open.
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    // The expected path is the daemon's log directory with the file name RegionMgr.RAS.
    EXPECT_TRUE(log.waitForLine("RAS log file = " + tree.log() + "/RegionMgr.RAS", 20000)) << log.text();
}

TEST_F(RegMgrDaemonTest, SighupRereadsAndNotifiesAgainKeepingABadInterval) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The first notice must be in before the reread, so that a total of two can only be reached by
    // a new one.
    ASSERT_TRUE(waitForReceived(master, RegMgrNotifyCmd, 1)) << log.text();

    config.set("MACHINE_UPDATE_INTERVAL", "77");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("Machine Update Interval = 77", 20000)) << log.text();
    EXPECT_TRUE(waitForReceived(master, RegMgrNotifyCmd, 2)) << log.text();
    EXPECT_EQ(1, log.count("Signalled by SIGHUP"));

    // The same value makes a start fail with status 1; on a reread the daemon goes on with the 30
    // it has.
    config.set("ADAPTER_HEARTBEAT_INTERVAL", "0");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    // One dump comes from the start and one from each of the two rereads, so the third shows that
    // the bad reread has run to its end.
    ASSERT_TRUE(waitUntil([&] { return log.count("Dump the regional manager configuration:") >= 3; }, 20000))
        << log.text();
    EXPECT_EQ(1, log.count("ADAPTER_HEARTBEAT_INTERVAL stays 30."));
    // All three dumps show 30, the last one included, so the 0 was never taken over.
    EXPECT_EQ(3, log.count("adapter_heartbeat_interval: 30")) << log.text();
    EXPECT_TRUE(waitForReceived(master, RegMgrNotifyCmd, 3)) << log.text();
}

TEST_F(RegMgrDaemonTest, Sigusr2DumpsBetweenTwoBanners) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(programs.signal(daemon, SIGUSR2));
    const std::string banner = "~*~*~*~*~*~*~*~*~*~ SIGUSR2 ~*~*~*~*~*~*~*~*~*~*";
    // The second banner closes the dump; waiting for both makes the copy of the lines below hold
    // all of it.
    ASSERT_TRUE(waitUntil([&] { return log.count(banner) >= 2; }, 20000)) << log.text();
    std::vector<std::string> lines = log.lines();
    // The search begins after the first banner, which leaves out the configuration dump logged at
    // start-up. A marker that is not found stays -1 and fails one of the comparisons below, as
    // first is at least 0.
    int first = log.find(banner), configuration = -1, machines = -1, last = -1;
    for (int i = first + 1; i < (int)lines.size(); i++) {
        if (lines[i].find("Dump the regional manager configuration:") != std::string::npos) configuration = i;
        if (lines[i].find("HB:dump: <<<<< Region Machines <<<<<") != std::string::npos) machines = i;
        if (lines[i].find(banner) != std::string::npos) last = i;
    }
    EXPECT_LT(first, configuration);
    EXPECT_LT(configuration, machines);
    EXPECT_LT(machines, last) << log.text();
}

struct SignalCase {
    int sig;
    const char* line;
};

class RegMgrSignalTest : public RegMgrDaemonTest, public ::testing::WithParamInterface<SignalCase> {};

// The exit is awaited before the log is read, so the line has been written if it ever will be, and
// a count of one excludes a second handling of the signal.
TEST_P(RegMgrSignalTest, EndsWithStatusZeroAfterItsLine) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(programs.signal(daemon, GetParam().sig));
    EXPECT_EQ(0, exitStatus()) << log.text();
    EXPECT_EQ(1, log.count(GetParam().line)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Signals, RegMgrSignalTest,
                         ::testing::Values(SignalCase{SIGTERM, "Killed by SIGTERM"}, SignalCase{SIGINT, "Killed by SIGINT"},
                                           SignalCase{SIGQUIT, "Killed by SIGQUIT"}));

}  // namespace
}  // namespace qvharness
