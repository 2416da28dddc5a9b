// The region manager's start daemon records in one process, the clock set
// by the test: a report filed under its machine group instance, refused
// reports that leave the machine as it was, what the forward carries, the
// monitor's boundaries, the forwarding flags tick by tick and the region
// machine list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "RegMgrClock.h"
#include "RegMgrInProcessTest.h"
#include "RegMgrMachine.h"
#include "StartdInfoInboundTransaction.h"
#include "StartdReportRecord.h"
#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace {

using namespace qvharness;

// Reading given to the test clock. Ages are counted back from it, as in NOW - 301, so no verdict
// depends on the wall clock.
const long NOW = 1800000000;

// Runs the region manager inside the test process with a fixed clock. Three of the four configured
// machines, hostA, hostC and hostD, share east_group, which is the group instanceCount() looks at;
// hostB sits alone in west_group. The helpers let a test feed encoded reports straight into a
// machine record and read back what changed.
class RegMgrStartdsTest : public RegMgrInProcessTest {
protected:
    RegMgrStartdsTest() {
        // hostE is on the block but outside the configuration.
        block.addHost("hostE");
        config.setMachines({"hostA", "hostB", "hostC", "hostD"});
        config.setMachineLines("hostA", {"region = r1", "machine_group = east_group"});
        config.setMachineLines("hostB", {"machine_group = west_group"});
        config.setMachineLines("hostC", {"machine_group = east_group"});
        config.setMachineLines("hostD", {"machine_group = east_group", "region = r2"});
    }
    void SetUp() override {
        RegMgrInProcessTest::SetUp();
        // An ASSERT or skip in the base SetUp only returns from that function, so the outcome must
        // be asked here before regmgr() is used.
        if (HasFatalFailure() || IsSkipped()) return;
        // With the daemon's own timers stopped, monitor and forward ticks come from the tests'
        // direct calls, which lets a test count them.
        regmgr().stopStartdTimers();
        RegMgrClock::set(NOW);
        // Every test starts from start daemons that never reported.
        for (const char* host : {"hostA", "hostB", "hostC", "hostD", "hostE"}) {
            RegMgrMachine* m = record(host);
            m->lockMachine("test");
            // ~0u takes away every daemon flag, availability included, and the 0 below takes back
            // the mark a full adapter list leaves. Both belong to the shared record, so they are
            // written under its lock.
            m->clearDaemonFlags(~0u);
            m->refreshAdapterList(0);
            m->unlockMachine("test");
        }
    }
    void TearDown() override {
        // The clock is static and outlives the fixture, so this test's NOW is taken back before
        // the base class tears down.
        RegMgrClock::set(0);
        RegMgrInProcessTest::TearDown();
    }

    // The callers use the result without a null check, so the host must be one that is known as a
    // RegMgrMachine.
    static RegMgrMachine* record(const char* host) { return dynamic_cast<RegMgrMachine*>(Machine::get_machine(host)); }

    // Applies `bytes` to `host`'s record as its local transaction does.
    static int apply(const char* host, const std::vector<unsigned char>& bytes) {
        datum data;
        // dsize is the true length. The extra byte in the allocation keeps malloc from being asked
        // for zero bytes when the vector is empty.
        data.dsize = (int)bytes.size();
        data.dptr = (char*)malloc(bytes.size() + 1);
        memcpy(data.dptr, bytes.data(), bytes.size());
        int rc;
        {
            // The stream is built on data, so the inner block ends its life before the buffer is
            // freed.
            QvStream stream(&data, XDR_DECODE);
            stream.routeFlag(routeWord(QV_XactStartd, QV_XactRegMgr, StartdInfoTransaction));
            rc = record(host)->startdInfo(stream);
        }
        free(data.dptr);
        return rc;
    }
    // Encodes `r` as the start daemon of `host` would and applies it to that same host. Returns
    // startdInfo's answer: 1 for a report that was filed, 0 for a refused one.
    static int report(const char* host, const Report& r) { return apply(host, startdRecord(host, r, QV_XactRegMgr)); }

    // The getter's reference is given back at once, so the pointer is good only while something
    // else, such as the machine filed under it, holds the instance. It is null for a machine
    // without an instance.
    static QvMachineGroupInstance* instanceOf(const char* host) {
        QvMachineGroupInstance* i = record(host)->get_machine_group_instance();
        if (i != nullptr) i->rel_ref("test");
        return i;
    }
    // Instances of east_group. A group that is not found gives -1, which keeps it apart from a
    // group with 0 instances.
    static int instanceCount() {
        QvMachineGroup* g = QvMachineGroup::find_machine_group("east_group");
        int n = g != nullptr ? g->machine_group_instance_count() : -1;
        if (g != nullptr) g->rel_ref("test");
        return n;
    }
    // Sets the flag and the time stamp under one lock, so that no other holder of the lock sees a
    // new flag with an old stamp.
    static void setAvailable(RegMgrMachine* m, bool available, long time_stamp) {
        m->lockMachine("test");
        if (available) m->setDaemonFlags(REGMGR_STARTD_AVAILABLE);
        else m->clearDaemonFlags(REGMGR_STARTD_AVAILABLE);
        m->timeStamp(time_stamp);
        m->unlockMachine("test");
    }
};

// A swap of 0 stands for "not under test": the filing test checks swap space only for steps with a
// positive value.
Report withHardware(int cpus, long swap = 0) {
    Report r;
    r.cpus = cpus;
    r.swap = swap;
    return r;
}

// ---- startdInfo --------------------------------------------------------

TEST_F(RegMgrStartdsTest, AReportFilesTheMachineUnderTheInstanceItsHardwareDescribes) {
    // The steps build on each other, so their order matters. hostC opens "four" (1 instance),
    // hostD opens "eight" (2), hostD then joins "four" and "eight" goes (1), and at last hostC
    // moves to "sixteen" while hostD keeps "four" alive (2).
    struct Step {
        const char* name;
        const char* host;
        Report report;
        const char* instance;  // the key of the instance the machine ends in
        int instances;         // of the group afterwards
    } steps[] = {
        {"the first report: a new instance", "hostC", withHardware(4), "four", 1},
        {"the same data again: the same instance object", "hostC", withHardware(4), "four", 1},
        {"other hardware: a new instance", "hostD", withHardware(8), "eight", 2},
        {"matching another machine's instance: moved there, the empty one deleted", "hostD", withHardware(4), "four",
         1},
        {"a positive swap space goes to the machine, -1 to the instance", "hostC", withHardware(16, 2048), "sixteen",
         2},
    };
    // Object first seen under each key. Comparing addresses shows that a later step reached the
    // very same instance and not an equal copy: "four" is stored in the first step and compared in
    // the second and fourth.
    std::map<std::string, QvMachineGroupInstance*> instances;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(1, report(s.host, s.report));
        QvMachineGroupInstance* now = instanceOf(s.host);
        ASSERT_NE(nullptr, now);
        if (instances.count(s.instance)) EXPECT_EQ(instances[s.instance], now);
        else instances[s.instance] = now;
        EXPECT_EQ(s.instances, instanceCount());
        if (s.report.swap > 0) {
            EXPECT_EQ(s.report.swap, record(s.host)->get_swap_space());
            EXPECT_EQ(-1, now->get_swap_space());
        }
    }
}

TEST_F(RegMgrStartdsTest, ARefusedReportKeepsTheMachineAndStillMakesTheForwardDue) {
    std::vector<unsigned char> cut = startdRecord("hostC", withHardware(4), QV_XactRegMgr);
    // Dropping the last 8 bytes makes the machine object end early, so its decoding fails after a
    // good start.
    cut.resize(cut.size() - 8);
    Report full = withHardware(4);
    full.full_adapter_list = true;
    struct Case {
        const char* name;
        const char* host;
        std::vector<unsigned char> bytes;
        int rc;
        const char* line;      // logged once; null: none looked for
        bool rebuild_queued;   // the adapter rebuild of a full list
    } cases[] = {
        {"a report without the full list", "hostC", startdRecord("hostC", withHardware(4), QV_XactRegMgr), 1,
         nullptr, false},
        {"a report with the full list", "hostC", startdRecord("hostC", full, QV_XactRegMgr), 1,
         "This is startd update with full adapter list.", true},
        {"a host outside the configuration", "hostE", startdRecord("hostE", withHardware(4), QV_XactRegMgr), 0,
         "Machine hostE has a NULL machine group.", false},
        {"a machine object that cannot be decoded", "hostC", cut, 0, "Cannot receive update info from startd at hostC",
         false},
        {"another host's record", "hostD", startdRecord("hostC", withHardware(4), QV_XactRegMgr), 0,
         "Cannot receive update info from startd at hostD", false},
    };
    // Both machines are filed first, so the refused cases on hostC and hostD have a real instance
    // to keep rather than a null one.
    ASSERT_EQ(1, report("hostC", withHardware(4)));
    ASSERT_EQ(1, report("hostD", withHardware(4)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDefault log(D_ALWAYS | D_FULLDEBUG);
        // The flags start as the opposite of what is expected afterwards, due false and quiet
        // true, so the checks below fail if a report leaves either one alone. Refused reports have
        // to change them too.
        regmgr().setForwardFlags(false, true);
        QvMachineGroupInstance* before = instanceOf(c.host);
        EXPECT_EQ(c.rc, apply(c.host, c.bytes));
        EXPECT_TRUE(regmgr().forwardDue());
        EXPECT_FALSE(regmgr().forwardQuiet());
        if (c.line != nullptr) {
            EXPECT_EQ(1, log.log().count(c.line)) << log.log().all();
        }
        // A refusal must leave the machine in the instance it had before.
        if (c.rc == 0) {
            EXPECT_EQ(before, instanceOf(c.host));
        }
        // The rebuild is queued and finishes after apply() has returned. Waiting for it here keeps
        // its log lines within this case's capture and its work out of the next case.
        if (c.rebuild_queued) {
            // The rebuild ends with the machine's heartbeat map.
            EXPECT_TRUE(waitUntil([&] { return log.log().count("HB: Setting adapter heartbeat port to 9690") == 1; },
                                  10000));
        } else {
            EXPECT_EQ(0, log.log().count("This is startd update with full adapter list."));
        }
    }
    // The refused report of the unconfigured host must not have made its start daemon available
    // either.
    EXPECT_EQ(0u, record("hostE")->daemonFlags() & REGMGR_STARTD_AVAILABLE);
}

// A start daemon that reports here belongs to this region, whatever its
// stanza says.
TEST_F(RegMgrStartdsTest, AReportTakesTheMachineIntoThisRegion) {
    // hostD's stanza names r2, so the change to r1 below can only come from the report.
    EXPECT_STREQ("r2", record("hostD")->getMyRegion().c_str());
    std::vector<unsigned char> bytes = startdRecord("hostD", withHardware(4), QV_XactRegMgr);
    datum* data = new datum;
    data->dsize = (int)bytes.size();
    data->dptr = (char*)malloc(bytes.size());
    memcpy(data->dptr, bytes.data(), bytes.size());
    // The datum and its buffer go to the transaction and are not freed here, unlike in apply().
    // Calling do_command() directly runs the work on this thread, so the status can be read on the
    // next line.
    StartdInfoLocalTransaction t(record("hostD"), data);
    t.do_command();
    EXPECT_EQ(1, t.getStatus());
    EXPECT_STREQ("r1", record("hostD")->getMyRegion().c_str());
}

// ---- what a forward carries (228) --------------------------------------

TEST_F(RegMgrStartdsTest, AForwardCarriesOnlyReportedMachinesThatChangedAndAFullListOnce) {
    // hostB plays the resource manager. It has to listen before the first forward, and it sends no
    // reply to the forwards it records.
    FakePeer resmgr(block, "hostB");
    resmgr.answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
    ASSERT_TRUE(resmgr.listen(9618));
    Report full = withHardware(4);
    full.full_adapter_list = true;
    Report changed = withHardware(4);
    changed.load = 2.5;
    // The field number as it is encoded on the wire, to be searched for as plain bytes in a
    // forward's body.
    const Bytes refresh_field = xdrWords({25183});
    // Each step is judged against what the earlier forwards already carried. The same hostC report
    // is therefore carried in the second step and left out in the third, and the last step's load
    // of 2.5 is what gets hostC carried again without the full list.
    struct Step {
        const char* name;
        const char* host;  // reports first; null: none
        Report report;
        std::vector<const char*> carried, left_out;
        bool refresh;  // field 25183 in the body
    } steps[] = {
        {"nothing reported", nullptr, Report(), {}, {"hostC", "hostD"}, false},
        {"one report", "hostC", withHardware(4), {"hostC"}, {"hostD"}, false},
        {"nothing changed since", nullptr, Report(), {}, {"hostC", "hostD"}, false},
        {"a full list", "hostC", full, {"hostC"}, {"hostD"}, true},
        {"a change after the full list", "hostC", changed, {"hostC"}, {"hostD"}, false},
    };
    // Outside a forward the framework's answer holds.
    EXPECT_EQ(1, record("hostD")->enableRoute());
    // Forwards asked for so far. Even a step with nothing to report sends one, so after step n the
    // peer must have recorded at least n, and the last one is this step's.
    size_t n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.host != nullptr) {
            ASSERT_EQ(1, report(s.host, s.report));
        }
        regmgr().forwardStartdUpdateInfo();
        ++n;
        std::vector<Received> forwards;
        // The forward arrives on its own time, so the journal is polled. The list is rebuilt on
        // each poll, or the same forwards would be counted twice.
        ASSERT_TRUE(waitUntil(
            [&] {
                forwards.clear();
                for (const Received& r : resmgr.journal())
                    if (r.code == ForwardStartdInfoTransaction) forwards.push_back(r);
                return forwards.size() >= n;
            },
            10000));
        Received last = forwards.back();
        // The low byte 0xE4 is 14 * 16 + 4 = 228, the transaction number in the heading above.
        EXPECT_EQ(0xBC0000E4u, last.route_word);
        Bytes body = xdrWords(last.body);
        for (const char* name : s.carried) EXPECT_TRUE(holds(body, name)) << name;
        for (const char* name : s.left_out) EXPECT_FALSE(holds(body, name)) << name;
        EXPECT_EQ(s.refresh, holds(body, std::string(refresh_field.begin(), refresh_field.end())));
        // The mark is cleared once the forward that carried it was sent.
        ASSERT_TRUE(waitUntil([&] {
            record("hostC")->shareLockMachine("test");
            int mark = record("hostC")->refreshAdapterList();
            record("hostC")->unlockMachine("test");
            return mark == 0;
        }, 10000));
    }
}

// ---- startd_down and the monitor ---------------------------------------

TEST_F(RegMgrStartdsTest, DownRenewsTheTimeStampAndMarksOnlyAnAvailableStartDaemonDown) {
    struct Case {
        const char* name;
        bool available;
        const char* state_after;
        int lines;  // "Startd on machine hostC is down"
    } cases[] = {
        {"available", true, "Down", 1},
        {"already down", false, "Idle", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegMgrMachine* m = record("hostC");
        m->lockMachine("test");
        // "Idle" is planted so that a change to "Down" shows, and the stamp is set 1000 seconds
        // back so that reading NOW proves it was renewed.
        m->set_startd_state("Idle");
        m->unlockMachine("test");
        setAvailable(m, c.available, NOW - 1000);
        CapturedDefault log(D_ALWAYS);
        // startd_down() is called with the machine lock already held, and the results are read
        // before it is let go.
        m->lockMachine("test");
        m->startd_down();
        EXPECT_EQ(NOW, m->timeStamp());
        EXPECT_STREQ(c.state_after, m->get_startd_state().c_str());
        EXPECT_EQ(0u, m->daemonFlags() & REGMGR_STARTD_AVAILABLE);
        m->unlockMachine("test");
        EXPECT_EQ(c.lines, log.log().count("Startd on machine hostC is down"));
    }
}

TEST_F(RegMgrStartdsTest, TheMonitorMarksDownOnlyCurrentAvailableStartDaemonsSilentTooLong) {
    // The limit passed below is 300 seconds and must be exceeded: 301 seconds of silence marks
    // hostC down, exactly 300 leaves hostD up. The other two are far past the limit and are spared
    // for the reasons given beside them.
    struct Case {
        const char* host;
        bool available;
        long silent;  // seconds before now
        bool down;
    } cases[] = {
        {"hostC", true, 301, true},
        {"hostD", true, 300, false},
        {"hostA", false, 1000, false},  // already down
        {"hostE", true, 1000, false},   // not in the configuration
    };
    for (const Case& c : cases) setAvailable(record(c.host), c.available, NOW - c.silent);
    // Cleared first, so that a forward found due afterwards was made due by the monitor.
    regmgr().setForwardFlags(false, false);
    CapturedDefault log(D_ALWAYS);
    regmgr().monitor_machines(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.down ? 1 : 0, log.log().count(std::string("reg_machine ") + c.host + " down"));
    }
    EXPECT_TRUE(regmgr().forwardDue());
    // Down once: the next tick marks nothing and makes nothing due.
    regmgr().setForwardFlags(false, false);
    regmgr().monitor_machines(300);
    EXPECT_EQ(1, log.log().count("reg_machine hostC down"));
    EXPECT_FALSE(regmgr().forwardDue());
}

// ---- the forwarding flags ----------------------------------------------

TEST_F(RegMgrStartdsTest, AForwardGoesOnceAWholeTickPassedWithoutAReport) {
    enum Event { REPORT, SHUTDOWN, TICK };
    // `need` says that something waits to be forwarded, `can` that a tick has passed since the
    // last report. A report sets need and clears can; a tick forwards if both are set and
    // otherwise sets can. A shutdown sets need but leaves can alone, which is why its forward goes
    // at the very next tick.
    struct Step {
        Event event;
        bool need, can;  // afterwards
        int forwards;    // so far
    } steps[] = {
        // Reports every half second: every tick meets a report after it.
        {REPORT, true, false, 0}, {TICK, true, true, 0},  {REPORT, true, false, 0},
        {TICK, true, true, 0},    {REPORT, true, false, 0},
        // They pause: the second tick after the last forwards.
        {TICK, true, true, 0},    {TICK, false, true, 1}, {TICK, false, true, 1},
        // A shutdown goes at the next tick.
        {SHUTDOWN, true, true, 1}, {TICK, false, true, 2},
    };
    regmgr().setForwardFlags(false, false);
    // One capture spans the whole loop, so the count it gives is a running total like `forwards`.
    CapturedDefault log(D_JOB);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        if (s.event == REPORT) regmgr().startdReported(false);
        if (s.event == SHUTDOWN) regmgr().startdShutDown(*record("hostC"));
        if (s.event == TICK) regmgr().forwardTick();
        EXPECT_EQ(s.need, regmgr().forwardDue());
        EXPECT_EQ(s.can, regmgr().forwardQuiet());
        EXPECT_EQ(s.forwards, log.log().count("Forwarding startd update info to resource manager daemon."));
    }
}

// ---- the region machine list (201) -------------------------------------

TEST_F(RegMgrStartdsTest, LeavingMonitoringRemovesOnlyTheNamedMachineKeepingTheOrder) {
    // Each case works on the list the one before it left. Removing hostZ changes nothing, hostE
    // then leaves two names, and hostC leaves hostD alone.
    struct Case {
        const char* name;
        const char* removed;
        std::vector<std::string> left;
    } cases[] = {
        {"a name not listed", "hostZ", {"hostC", "hostD", "hostE"}},
        {"the third of three", "hostE", {"hostC", "hostD"}},
        {"the first", "hostC", {"hostD"}},
    };
    regmgr()._regionMachineNames.resize(0);
    for (const char* n : {"hostC", "hostD", "hostE"}) regmgr()._regionMachineNames.insert(string(n));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regmgr().removeRegionMachine(string(c.removed));
        std::vector<std::string> left;
        // Names are copied in list order, so the comparison checks the order as well as the
        // contents.
        for (const string& n : regmgr().regionMachineNames()) left.push_back(n.c_str());
        EXPECT_EQ(c.left, left);
    }
}

}  // namespace
