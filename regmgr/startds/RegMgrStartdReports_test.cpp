// Quivr_region_mgr itself with the start daemons of its region played in
// the test process: their reports reach the real resource manager's
// machine table, a burst is forwarded once, a full adapter list once; the
// master of its machine, and only it, names a new resource manager; an
// ordinary user's report is refused; the energy coefficients are answered
// from the cache; a silent start daemon is marked down with its RAS record.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FakeRegionStartds.h"
#include "FakeStartds.h"
#include "ObjectWords.h"
#include "RegMgrDaemonTest.h"
#include "SendersByUser.h"
#include "fwork/RouteWord.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "job/QvCoEfficients.h"
#include "support/WireBytes.h"

namespace qvharness {
namespace {

// hostA manages r1; hostC and hostD are in g1 (r1), hostE and hostF in g2
// (r2); hostB is the resource manager, hostG a machine that may become it.
class RegMgrStartdReportsTest : public RegMgrDaemonTest {
protected:
    // The configuration is written here, before a test starts the daemon. The fake resource
    // manager gets its answers now but does not listen until a test calls listen(), so a test can
    // also run the daemon while hostB does not answer.
    RegMgrStartdReportsTest() : startds(block, "hostA", REGMGR_STREAM_PORT), resmgr(block, "hostB") {
        config.setMachines({"hostA", "hostB", "hostC", "hostD", "hostE", "hostF", "hostG"});
        config.setMachineLines("hostA", {"region = r1", "machine_group = g1"});
        for (const char* h : {"hostC", "hostD"}) config.setMachineLines(h, {"region = r1", "machine_group = g1"});
        for (const char* h : {"hostE", "hostF"}) config.setMachineLines(h, {"region = r2", "machine_group = g2"});
        config.setStanza("r2", {"type = region"});
        config.setStanza("g1", {"type = machine_group", "region = r1"});
        config.setStanza("g2", {"type = machine_group", "region = r2"});
        config.set("RAS_LOG_DIRECTORY", "");
        for (FakePeer* p : {&resmgr}) answerAsResourceManager(*p);
    }

    static void answerAsResourceManager(FakePeer& p) {
        p.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
        p.answer(RegMgrNotifyCmd, FakePeer::Reply::none());
        p.answer(RegmgrInfoTransaction, FakePeer::Reply::none());
        // Of these four the energy request alone is answered; the daemon takes the 0 to mean that
        // the energy function is disabled.
        p.answer(GetEnergyCoEfficientsCmd, FakePeer::Reply::ack(0));
    }

    // The bodies of the forwards `peer` received so far, as bytes.
    static std::vector<Bytes> forwards(const FakePeer& peer) {
        std::vector<Bytes> out;
        for (const Received& r : receivedOf(peer, ForwardStartdInfoTransaction)) out.push_back(xdrWords(r.body));
        return out;
    }
    static bool holds(const Bytes& body, const std::string& text) {
        // A plain byte search, not a decoding: the text counts wherever it stands in the body, so
        // the tests look for names that are distinct.
        return std::string(body.begin(), body.end()).find(text) != std::string::npos;
    }
    // Two more forwarding ticks have passed with nothing to send.
    bool twoQuietTicks() {
        // forwardTick() logs this line on a tick that sends nothing and returns before it on one
        // that forwards. With a change pending, the first tick logs it, the second forwards and
        // the third logs it again, so two new lines mean that a forward already due has been
        // queued.
        size_t before = log.count("can_update flag is set to 1.");
        return waitUntil([&] { return log.count("can_update flag is set to 1.") >= before + 2; }, 10000);
    }

    // Reads the whole file anew at each call. A file that does not exist yet gives an empty text,
    // so a test can poll this until the record is there.
    std::string ras() {
        std::ifstream in(tree.log() + "/RegionMgr.RAS");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    FakeRegionStartds startds;
    FakePeer resmgr;
};

// The other fields keep the defaults of Report; the state "Idle" that the resource manager is
// expected to list comes from there.
Report idleWith(int cpus) {
    Report r;
    r.cpus = cpus;
    return r;
}

// ---- with the real resource manager ------------------------------------

class RegMgrStartdReportsResMgrTest : public RegMgrStartdReportsTest {
protected:
    RegMgrStartdReportsResMgrTest() : resmgr_log(tree.log() + "/resmgr.log") {
        config.set("RESOURCE_MGR_LOG", resmgr_log.path);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
    }

    // Returns once hostB accepts connections on the port, so that a region manager started
    // afterwards finds it. An ASSERT ends only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void startResourceManager() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        pid_t pid = programs.start({QV_RESOURCE_MGR},
                                   ProgramOptions{"", tree.log() + "/resmgr.err", {segments.environment("hostB")}});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForPort(block.addressOf("hostB"), REGMGR_RESMGR_PORT, 20000)) << resmgr_log.text();
    }

    // The resource manager's machine query (32) about `host`.
    std::vector<unsigned> queried(const std::string& host) {
        // A new client for each query, which lets a test repeat the query in a wait loop.
        FakePeer client(block, "hostG");
        return machineQuery(client, block.addressOf("hostB"), host);
    }

    LogWatch resmgr_log;
};

TEST_F(RegMgrStartdReportsResMgrTest, TheRegionsReportsReachTheResourceManagersMachineTable) {
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The resource manager must have heard from the region manager itself before the first report
    // is played.
    ASSERT_TRUE(resmgr_log.waitForLine("REGION_MGR_UPDATE: update timestamp for region manager machine hostA", 20000))
        << resmgr_log.text() << log.text();
    struct Step {
        const char* name;
        const char* host;
        bool shutdown;       // 27 instead of a report
        const char* state;   // what the resource manager then lists
    } steps[] = {
        {"hostC reports", "hostC", false, "Idle"},
        {"hostD reports", "hostD", false, "Idle"},
        {"hostC shuts down", "hostC", true, "Down"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.shutdown ? startds.shutdown(s.host) : startds.report(s.host, idleWith(6)));
        // Polled, because a change goes out only at a forwarding tick: the first tick after it
        // sets the can flag, the next one sends. A shutdown does not wake that timer either, so it
        // waits for the regular ticks.
        EXPECT_TRUE(waitUntil(
            [&] {
                std::vector<unsigned> words = queried(s.host);
                return carriesText(words, s.host) && carriesText(words, s.state);
            },
            20000))
            << log.text() << resmgr_log.text();
    }
    // g2 is not this region's: hostE's report is never forwarded.
    ASSERT_TRUE(startds.report("hostE", idleWith(6)));
    // The absence checked below means something only after the daemon has taken the report and a
    // forward of it would have gone out; hence this line first and the two quiet ticks after it.
    ASSERT_TRUE(log.waitForLine("STARTD update for \"hostE\"", 10000)) << log.text();
    ASSERT_TRUE(twoQuietTicks());
    EXPECT_FALSE(carriesText(queried("hostE"), "hostE")) << resmgr_log.text();
}

// ---- with a fake resource manager --------------------------------------

TEST_F(RegMgrStartdReportsTest, ABurstIsForwardedOnceAQuietTickAfterItsLastReport) {
    // Each report sets the need flag and clears the can flag, so a tick that falls within the
    // burst can only set the can flag again, and the next report takes it back. The forward leaves
    // at the second tick after the last report and carries what all of them changed.
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    const char* hosts[] = {"hostC", "hostD", "hostE"};
    // hostC reports four times (i = 0, 3, 6, 9), hostD and hostE three times each.
    for (int i = 0; i < 10; i++) ASSERT_TRUE(startds.report(hosts[i % 3], idleWith(4)));
    ASSERT_TRUE(waitUntil([&] { return forwards(resmgr).size() >= 1; }, 10000)) << log.text();
    // Gives a second forward the time to show itself before the count is taken.
    ASSERT_TRUE(twoQuietTicks());
    std::vector<Received> got = receivedOf(resmgr, ForwardStartdInfoTransaction);
    ASSERT_EQ(1u, got.size()) << log.text();
    EXPECT_EQ(0xBC0000E4u, got[0].route_word);
    Bytes body = xdrWords(got[0].body);
    for (const char* in : {"g1", "hostC", "hostD", "END"}) EXPECT_TRUE(holds(body, in)) << in;
    // hostE did report, but its group g2 belongs to r2; hostF has not reported at all.
    for (const char* out : {"g2", "hostE", "hostF"}) EXPECT_FALSE(holds(body, out)) << out;

    // A full list goes out once; the next forward of the machine lacks it.
    const Bytes refresh = xdrWords({25183});
    const std::string refresh_field(refresh.begin(), refresh.end());
    Report full = idleWith(4);
    full.full_adapter_list = true;
    full.address = block.addressOf("hostC");
    Report busier = idleWith(4);
    // Something has to differ from the report before: enableRoute() leaves out a machine without
    // change bits. The load does it here, without an adapter list.
    busier.load = 3.5;
    struct Step {
        const char* name;
        Report report;
        bool refreshed;
    } steps[] = {{"the full list", full, true}, {"a change after it", busier, false}};
    // One forward has arrived above; each step adds exactly one, and the newest is the last in the
    // list.
    size_t n = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(startds.report("hostC", s.report));
        ++n;
        ASSERT_TRUE(waitUntil([&] { return forwards(resmgr).size() >= n; }, 10000)) << log.text();
        Bytes last = forwards(resmgr).back();
        EXPECT_TRUE(holds(last, "hostC"));
        // hostD's last change went out with the first forward and it has not reported since, so
        // enableRoute() returns 0 for it.
        EXPECT_FALSE(holds(last, "hostD")) << "unchanged";
        EXPECT_EQ(s.refreshed, holds(last, refresh_field));
    }
}

// The fake start daemon program reports to its region's manager.
TEST_F(RegMgrStartdReportsTest, AFakeStartDaemonOfTheRegionReportsToItsRegionManager) {
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    FakeStartds fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd");
    // The 20 in the script is the transaction code, as the line waited for next shows. The state
    // "Busy" is named here alone, so finding it in the forward proves that the report came all the
    // way through.
    ASSERT_TRUE(fakes.start("hostC", "report 0 20 state=Busy cpus=8\n"));
    ASSERT_TRUE(fakes.waitForLines("hostC", "report code=20 state=Busy sent=1", 1, 20000));
    ASSERT_TRUE(waitUntil([&] { return !forwards(resmgr).empty(); }, 10000)) << log.text();
    EXPECT_TRUE(holds(forwards(resmgr)[0], "hostC"));
    EXPECT_TRUE(holds(forwards(resmgr)[0], "Busy"));
}

// Adapter status (191) is decoded into the machine's record; one that
// cannot be decoded is logged and the daemon goes on.
TEST_F(RegMgrStartdReportsTest, AnAdapterStatusThatCannotBeDecodedIsLoggedAndTheDaemonGoesOn) {
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    const char* error = "AdapterStatusInboundTransaction::do_command: Error receiving machine context from Startd at hostC";
    struct Case {
        const char* name;
        bool whole;  // the machine object as a start daemon codes it
        // A running total: the torn record adds the one error, and the whole record after it must
        // leave the count at 1.
        int errors;  // so far
    } cases[] = {{"a whole record", true, 0}, {"a torn record", false, 1}, {"a whole one after it", true, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.whole) {
            ASSERT_TRUE(startds.adapterStatus("hostC"));
        } else {
            FakePeer torn(block, "hostC");
            ASSERT_TRUE(torn.connect(address(), REGMGR_STREAM_PORT));
            // Two integers and then the end of the transmission, where a whole machine object is
            // expected, so that route() runs out of data and fails.
            ASSERT_TRUE(torn.send(AdapterStatusCmd, Body().i32(17).i32(3), FakeRegionStartds::toRegionManager()));
            torn.sendEndOfTransmission();
            torn.closedByPeer(10000);
        }
        ++n;
        // do_command() logs this line before it decodes, so it shows only that the record has been
        // taken up. The error line comes later and needs a wait of its own.
        ASSERT_TRUE(waitUntil([&] { return (int)log.count("@@@ AdapterStatusInboundTransaction") >= n; }, 10000))
            << log.text();
        ASSERT_TRUE(waitUntil([&] { return (int)log.count(error) >= c.errors; }, 10000)) << log.text();
        EXPECT_EQ(c.errors, (int)log.count(error));
    }
    EXPECT_TRUE(waitForPort(address(), REGMGR_STREAM_PORT, 5000));
}

TEST_F(RegMgrStartdReportsTest, OnlyTheLocalMasterNamesANewResourceManagerAndOnlyDaemonsReport) {
    FakePeer hostG(block, "hostG");
    answerAsResourceManager(hostG);
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    // Both possible managers listen from the start, so where a forward arrives depends on the
    // daemon's choice and not on who can be reached.
    ASSERT_TRUE(hostG.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The daemon must have introduced itself to hostB first; the notices below then try to change
    // a manager that is in use.
    ASSERT_TRUE(waitForReceived(resmgr, RegmgrInfoTransaction, 1)) << log.text();
    // Every notice carries this same header and claims to come from a master. What differs is the
    // sending host, so the refusal of hostC rests on the machine it comes from.
    Header from_master;
    from_master.origin = QV_XactMaster;
    from_master.destination = QV_XactRegMgr;
    // True when the notice was sent and the daemon closed the connection, which does not tell
    // whether it was accepted; the callers learn that from the log.
    auto notice = [&](const char* from) {
        FakePeer sender(block, from);
        return sender.connect(address(), REGMGR_STREAM_PORT) &&
               sender.send(RESDnotifyCmd, Body().str("hostG"), from_master) && sender.sendEndOfTransmission() &&
               sender.closedByPeer(10000);
    };

    ASSERT_TRUE(notice("hostC"));
    ASSERT_TRUE(log.waitForLine("RESD_NOTIFY: refused from hostC", 10000)) << log.text();
    // An ordinary user's report is refused before its body.
    runAs(ORDINARY_USER, [&] { startds.report("hostD", idleWith(4)); });
    ASSERT_TRUE(log.waitForLine("Transaction 20 (StartdInfoTransaction) from user nobody on hostD refused", 10000)) << log.text();
    ASSERT_TRUE(startds.report("hostC", idleWith(4)));
    // hostC's accepted report arrives at hostB, so its refused notice has not moved the daemon to
    // hostG. The three checks for absence come after this wait, when both refusals have been dealt
    // with.
    ASSERT_TRUE(waitUntil([&] { return forwards(resmgr).size() >= 1; }, 10000)) << log.text();
    EXPECT_EQ(0, log.count("RESDnotifyStartd resmgr"));
    EXPECT_EQ(0, log.count("STARTD update for \"hostD\""));
    EXPECT_TRUE(receivedOf(hostG, RegMgrNotifyCmd).empty());

    // The same notice from hostA, the daemon's own machine, is obeyed: hostG gets the notification
    // and the region manager's information, and the next forward goes there.
    ASSERT_TRUE(notice("hostA"));
    ASSERT_TRUE(log.waitForLine("RESDnotifyStartd resmgr hostG", 10000)) << log.text();
    ASSERT_TRUE(waitForReceived(hostG, RegMgrNotifyCmd, 1)) << log.text();
    ASSERT_TRUE(waitForReceived(hostG, RegmgrInfoTransaction, 1)) << log.text();
    ASSERT_TRUE(startds.report("hostD", idleWith(4)));
    ASSERT_TRUE(waitUntil([&] { return forwards(hostG).size() >= 1; }, 10000)) << log.text();
    EXPECT_TRUE(holds(forwards(hostG)[0], "hostD"));
    // Still the one forward of hostC: the old manager gets nothing more after the change.
    EXPECT_EQ(1u, forwards(resmgr).size());
}

TEST_F(RegMgrStartdReportsTest, TheCoefficientsAreAnsweredFromTheCache) {
    QvCoEfficients two;
    two.append(2400000, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5);
    two.append(1800000, 0.5, 0.25, 0.125, 1, 2, 3);
    // Holds back the first answer until the test sets it, so that the step with the request
    // outstanding lasts as long as it needs.
    std::atomic<bool> release{false};
    FakePeer::Reply held = FakePeer::Reply::custom([&](QvStream& out, const Received&) {
        waitUntil([&] { return release.load(); }, 20000);
        int zero = 0;
        return out.route(zero) && out.endofrecord(TRUE);
    });
    FakePeer::Reply rows = FakePeer::Reply::custom([two](QvStream& out, const Received&) {
        int one = 1;
        // route() needs an object it may change, while the captured rows are const inside the
        // lambda; hence the copy.
        QvCoEfficients sent = two;
        return out.route(one) && sent.route(out) && out.endofrecord(TRUE);
    });
    // Replaces the fixture's answer of 0 by a sequence: the first request gets the held 0, the
    // second the rows.
    resmgr.answer(GetEnergyCoEfficientsCmd, std::vector<FakePeer::Reply>{held, rows});
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Step {
        const char* name;
        int answer;
    } steps[] = {
        {"before any answer", -1},
        {"while the request is outstanding", -1},
        {"after the resource manager answered 0", 0},
        {"after it answered 1", 1},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The resource manager did not listen during the first step, so no answer could have come.
        // From here on the request arrives and is held, and the daemon still has to say -1.
        if (i == 1) {
            ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
            ASSERT_TRUE(waitForReceived(resmgr, GetEnergyCoEfficientsCmd, 1)) << log.text();
        }
        if (i == 2) {
            release.store(true);
            ASSERT_TRUE(log.waitForLine("The energy function is disabled!", 10000)) << log.text();
        }
        if (i == 3) {
            // Rereading the configuration makes the daemon ask again, and this second request gets
            // the rows.
            ASSERT_NO_FATAL_FAILURE(reconfigure());
            ASSERT_TRUE(log.waitForLine("The energy function is enabled!", 20000)) << log.text();
        }
        ++i;
        std::unique_ptr<QvCoEfficients> got;
        EXPECT_EQ(s.answer, startds.energy("hostC", &got)) << log.text();
        // Coefficients may come with a 1 and with no other answer.
        ASSERT_EQ(s.answer == 1, got != nullptr);
        if (got) {
            ASSERT_EQ(two.size(), got->size());
            for (int r = 0; r < two.size(); r++) {
                EXPECT_EQ(two.row(r).frequency, got->row(r).frequency);
                EXPECT_EQ(two.row(r).a, got->row(r).a);
                EXPECT_EQ(two.row(r).f, got->row(r).f);
            }
        }
    }
    release.store(true);
}

TEST_F(RegMgrStartdReportsTest, ASilentStartDaemonIsMarkedDownOnceAndUpAgainByItsNextReport) {
    // A start daemon is down when its last report is more than 2 whole seconds old: at 2 it is
    // left alone, at 3 it is marked.
    config.set("MACHINE_UPDATE_INTERVAL", "2");
    ASSERT_TRUE(resmgr.listen(REGMGR_RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(startds.report("hostD", idleWith(4)));
    ASSERT_TRUE(log.waitForLine("reg_machine hostD down", 20000)) << log.text();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<Bytes> f = forwards(resmgr);
            // The first forward carries the report and a later one the down, with the state "Down"
            // that startd_down() sets.
            return f.size() >= 2 && holds(f.back(), "Down");
        },
        10000))
        << log.text();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string text = ras();
            return text.find("QV001001") != std::string::npos && text.find("hostA:Quivr_region_mgr") != std::string::npos &&
                   text.find("Quivr_startd on machine hostD is down.") != std::string::npos;
        },
        20000))
        << ras();
    // Down once: later monitor ticks leave it alone.
    size_t ticks = log.count("Entering Monitor Machines interval");
    // startd_down() clears the available flag and the monitor passes over machines without it, so
    // two more rounds must add neither a log line nor a second record.
    ASSERT_TRUE(waitUntil([&] { return log.count("Entering Monitor Machines interval") >= ticks + 2; }, 20000));
    EXPECT_EQ(1, log.count("reg_machine hostD down"));
    // The second search starts one character past the first hit, so it finds only a further
    // record.
    EXPECT_EQ(std::string::npos, ras().find("QV001001", ras().find("QV001001") + 1)) << "one record";

    ASSERT_TRUE(startds.report("hostD", idleWith(4)));
    // The line is logged only when the flag was off: once for the first report, and a second time
    // only because the down has cleared it.
    ASSERT_TRUE(waitUntil([&] { return log.count("Marking startd available in machine object for hostD") >= 2; }, 10000))
        << log.text();
}

}  // namespace
}  // namespace qvharness
