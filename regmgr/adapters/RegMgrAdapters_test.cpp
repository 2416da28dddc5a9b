// The adapter status table in one process: the heartbeat map each start
// daemon hears after its adapter list, the table after each adapter list,
// heartbeat, 193 and 201, and the subnet counts checked against the
// interfaces' statuses after every step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RegMgrAdapterTest.h"
#include "RegMgrClock.h"
#include "support/CapturePrinter.h"

namespace {

using namespace qvharness;

// Drives the adapter status table from a single test thread, step by step, and compares it with
// literal expectations after the steps. Records enter through sendAdapters, change status through
// setAdapterHeartbeatReceived, goesDown and the reset, and go out through leaveMonitoring; table()
// and trackerCounts() then read the result back. The table belongs to the process, so the rows of
// one test build on the rows before them, except where a sequence begins by taking both hosts out.
// Tests that check times set RegMgrClock first and put it to 0 at their end.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// ---- the heartbeat map (190) -------------------------------------------

TEST_F(RegMgrAdapterTest, EachStartDaemonHearsItsInterfacesPairedWithTheRegionManagersOnTheirSubnets) {
    // Both listen before the first list goes out, because applying a list is what sends the host
    // its map.
    ASSERT_TRUE(startds.listen("hostC"));
    ASSERT_TRUE(startds.listen("hostD"));
    struct Case {
        const char* name;
        const char* host;
        std::vector<ReportedAdapter> adapters;
        Pairs pairs;
    } cases[] = {
        {"two subnets, the region manager on one: one pair",
         "hostC",
         {plain("eth0", at(3)), plain("eth1", "10.2.0.3", "255.255.0.0")},
         {{at(3), at(1)}}},
        {"one interface on each subnet of the block", "hostD", {plain("eth0", at(4)), plain("eth1", at(132))},
         {{at(4), at(1)}, {at(132), at(129)}}},
        {"netmask 0.0.0.0: no pair", "hostC", {plain("eth0", at(3), "0.0.0.0")}, {}},
        {"no valid interface: no pair", "hostC", {plain("eth0", "0.0.0.0"), plain("eth1", "", "")}, {}},
        {"an aggregate's members one by one",
         "hostC",
         {ReportedAdapter{"bond0", "", "", {plain("eth0", at(3)), plain("eth1", at(131))}}},
         {{at(3), at(1)}, {at(131), at(129)}}},
        {"two region manager interfaces on one subnet: two pairs",
         "hostC",
         {plain("eth0", "10.9.0.3", "255.255.0.0")},
         {{"10.9.0.3", "10.9.0.1"}, {"10.9.0.3", "10.9.0.2"}}},
    };
    std::map<std::string, size_t> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDefault log(D_ALWAYS | D_HEARTBEAT);
        ASSERT_EQ(1, sendAdapters(c.host, c.adapters));
        size_t n = ++sent[c.host];
        // An assertion and not an expectation: without the n-th map the index below would be out
        // of range.
        ASSERT_TRUE(startds.waitForMaps(c.host, n));
        HeartbeatMapRead map = startds.maps(c.host)[n - 1];
        EXPECT_TRUE(map.decoded);
        EXPECT_EQ(9690, map.port);
        EXPECT_EQ(30, map.interval);
        EXPECT_EQ(c.pairs, map.pairs);
        // Holds for the rows with a zero or empty netmask too: such an interface has to be passed
        // over without this message.
        EXPECT_EQ(0, log.log().count("getSubnet() failed")) << log.log().all();
    }
    // Each machine that sent its list is listed once, in the order first sent.
    std::vector<std::string> names;
    // SetUp emptied this list, so what it holds comes from the cases above; hostC's five lists
    // must leave one entry.
    for (const string& n : regmgr().regionMachineNames()) names.push_back(n.c_str());
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostD"}), names);
}

// ---- the table ---------------------------------------------------------

TEST_F(RegMgrAdapterTest, TheTableFollowsEachAdapterListAndHeartbeat) {
    const long T = 1800000000;
    RegMgrClock::set(T - 100);
    // The table is not emptied between steps, so a row's expected table is the whole content left
    // by it and the rows before it. Inserting or moving a row changes what the later ones must
    // expect.
    struct Step {
        const char* name;
        std::function<void()> act;
        // Table order is the text order of the addresses, not the numeric one: .131 comes before
        // .3 because '1' sorts before '3'. The rows leave out times, missed count and subnet,
        // which Watched's comparison does not look at.
        std::vector<Watched> table;  // afterwards, in table order
        const char* line;            // logged once; null: none looked for
    } steps[] = {
        {"an address 0.0.0.0 is not watched",
         [&] { sendAdapters("hostC", {plain("eth0", "0.0.0.0"), plain("eth1", at(3))}); },
         {{at(3), "eth1", "hostC", HB_UNKNOWN}},
         "HB: Ignoring this adapter due to invalid IPv4 address or netmask"},
        {"an aggregate of two: one record per member, none for itself",
         [&] {
             // bond0 has no address of its own; its two members and the plain eth2 make three
             // records.
             sendAdapters("hostC", {ReportedAdapter{"bond0", "", "", {plain("eth0", at(3)), plain("eth1", at(131))}},
                                    plain("eth2", at(5))});
         },
         {{at(131), "eth1", "hostC", HB_UNKNOWN}, {at(3), "eth0", "hostC", HB_UNKNOWN}, {at(5), "eth2", "hostC", HB_UNKNOWN}},
         nullptr},
        {"another machine's list leaves hostC's records",
         [&] { sendAdapters("hostD", {plain("eth0", at(4))}); },
         {{at(131), "eth1", "hostC", HB_UNKNOWN},
          {at(3), "eth0", "hostC", HB_UNKNOWN},
          {at(4), "eth0", "hostD", HB_UNKNOWN},
          {at(5), "eth2", "hostC", HB_UNKNOWN}},
         nullptr},
        {"a second list of hostC leaves exactly the new one",
         [&] {
             // The same aggregate without eth2: the record of .5 must go, while .131 and .3 are
             // there again and hostD's .4 is untouched.
             sendAdapters("hostC", {ReportedAdapter{"bond0", "", "", {plain("eth0", at(3)), plain("eth1", at(131))}}});
         },
         {{at(131), "eth1", "hostC", HB_UNKNOWN}, {at(3), "eth0", "hostC", HB_UNKNOWN}, {at(4), "eth0", "hostD", HB_UNKNOWN}},
         nullptr},
        {"an address another machine has is refused",
         [&] { sendAdapters("hostD", {plain("eth0", at(4)), plain("eth1", at(3))}); },
         {{at(131), "eth1", "hostC", HB_UNKNOWN}, {at(3), "eth0", "hostC", HB_UNKNOWN}, {at(4), "eth0", "hostD", HB_UNKNOWN}},
         "is watched for hostC already"},
        {"a heartbeat of an unknown address changes nothing",
         [&] {
             // Keep this to one unknown address: the log line is limited by a count shared by the
             // whole process, so a second one could pass unlogged.
             string name;
             EXPECT_EQ(nullptr, RegMgrAdapter::setAdapterHeartbeatReceived(at(7).c_str(), T, name));
         },
         {{at(131), "eth1", "hostC", HB_UNKNOWN}, {at(3), "eth0", "hostC", HB_UNKNOWN}, {at(4), "eth0", "hostD", HB_UNKNOWN}},
         "unknown interface"},
        {"201 takes the machine's records out",
         [&] { leaveMonitoring("hostD"); },
         {{at(131), "eth1", "hostC", HB_UNKNOWN}, {at(3), "eth0", "hostC", HB_UNKNOWN}},
         nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A new capture per step, so that the count of 1 below covers this step's lines alone.
        // D_FULLDEBUG and D_JOB are on for messages that are not logged under D_ALWAYS.
        CapturedDefault log(D_ALWAYS | D_FULLDEBUG | D_JOB);
        s.act();
        EXPECT_EQ(s.table, table());
        if (s.line != nullptr) {
            EXPECT_EQ(1, log.log().count(s.line)) << log.log().all();
        }
    }
    RegMgrClock::set(0);
}

// An interface's status is kept twice: in the table's record and in the machine's own adapter
// list. A heartbeat that finds the record not up must bring up both and the machine; one that
// finds it up must leave the machine alone. The interface heard from sits inside an aggregate, so
// the update has to reach members as well, and eth1 stays down throughout to show that nothing
// else is touched.
TEST_F(RegMgrAdapterTest, AHeartbeatBringsADownInterfaceItsSameAddressAdaptersAndItsMachineUp) {
    RegMgrClock::set(1000);
    ASSERT_EQ(1, sendAdapters("hostC", {ReportedAdapter{"bond0", "", "", {plain("eth0", at(3))}}, plain("eth1", at(131))}));
    RegMgrMachine* c = record("hostC");
    // Reads the machine's own copies under its shared lock. An aggregate contributes its members
    // and not itself, which gives three values here.
    auto machineStatuses = [&] {
        std::vector<int> s;
        c->shareLockMachine("test");
        s.push_back(c->machineHeartbeatStatusValue());
        for (QvAdapter* a : c->adapters()) {
            if (a->isAggregate())
                for (QvAdapter* m : static_cast<QvAggregateAdapter*>(a)->memberAdapters())
                    s.push_back(m->adapterHeartbeatStatusValue());
            else s.push_back(a->adapterHeartbeatStatusValue());
        }
        c->unlockMachine("test");
        return s;  // the machine, eth0 (in bond0), eth1
    };
    // Puts the machine's copies down. The table's records are separate objects and follow through
    // goesDown, which moves the subnet counts along with the status.
    c->lockMachine("test");
    c->setMachineHeartbeatStatusValue(HB_DOWN);
    for (QvAdapter* a : c->adapters())
        if (a->isAggregate())
            for (QvAdapter* m : static_cast<QvAggregateAdapter*>(a)->memberAdapters()) m->setAdapterHeartbeatStatusValue(HB_DOWN);
        else a->setAdapterHeartbeatStatusValue(HB_DOWN);
    c->unlockMachine("test");
    ASSERT_TRUE(goesDown(at(3)));
    ASSERT_TRUE(goesDown(at(131)));

    struct Step {
        const char* name;
        long when;
        const char* result;  // the machine's name, or null
        std::vector<int> machine;
        HeartbeatStatus_t eth0, eth1;  // in the table
    } steps[] = {
        {"down: it, its same-address adapter and the machine come up", 2000, "hostC", {HB_UP, HB_UP, HB_DOWN}, HB_UP,
         HB_DOWN},
        {"up: only its time and count", 2030, nullptr, {HB_UP, HB_UP, HB_DOWN}, HB_UP, HB_DOWN},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The machine is put down behind the record's back. As the record is up already, the
        // heartbeat returns before it looks the machine up, and the machine staying down proves
        // it; expected[0] is changed to match below.
        if (s.result == nullptr) {
            c->lockMachine("test");
            c->setMachineHeartbeatStatusValue(HB_DOWN);
            c->unlockMachine("test");
        }
        string name;
        // A non-null result points into name's own buffer, so name has to stay alive and unchanged
        // while got is used.
        const char* got = RegMgrAdapter::setAdapterHeartbeatReceived(at(3).c_str(), s.when, name);
        EXPECT_STREQ(s.result, got);
        // The name is filled in before the status is looked at, so it is there even when the
        // result is null.
        EXPECT_STREQ("hostC", name.c_str());
        std::vector<int> expected = s.machine;
        if (s.result == nullptr) expected[0] = HB_DOWN;
        EXPECT_EQ(expected, machineStatuses());
        std::vector<Watched> t = table();
        ASSERT_EQ(2u, t.size());
        // Text order again: t[0] is .131, eth1, and t[1] is .3, eth0. No heartbeat came for eth1,
        // so it keeps 1000, the clock's time when its list was applied.
        EXPECT_EQ(s.eth1, t[0].status);
        EXPECT_EQ(1000, t[0].last);
        EXPECT_EQ(s.eth0, t[1].status);
        EXPECT_EQ(s.when, t[1].last);
        EXPECT_EQ(0, t[1].missed);
    }
    RegMgrClock::set(0);
}

// The table is empty because SetUp takes all four hosts out. D_JOB must be captured, or the dump
// returns before its first line. The five lines are the opening rule, the title, a second rule,
// the message and the closing rule; the opening one has a space before its second colon, unlike
// the others.
TEST_F(RegMgrAdapterTest, TheDumpOfAnEmptyTableSaysSo) {
    CapturedDefault log(D_JOB);
    RegMgrAdapter::dumpAdapterStatusPath();
    std::vector<std::string> lines = log.log().taken();
    ASSERT_EQ(5u, lines.size()) << log.log().all();
    EXPECT_NE(std::string::npos, lines[0].find("HB:dump :================================="));
    EXPECT_NE(std::string::npos, lines[1].find("HB:dump: ADAPTER STATUS TREE DUMP"));
    EXPECT_NE(std::string::npos, lines[3].find("HB:dump: No adapters were found in the status path at this time"));
    EXPECT_NE(std::string::npos, lines[4].find("HB:dump: ================================="));
}

// ---- the subnet counts -------------------------------------------------

TEST_F(RegMgrAdapterTest, TheSubnetCountsAlwaysEqualTheInterfacesStatuses) {
    enum Op { LIST, HEARTBEAT, DOWN, RESET, LEAVE };
    // Fields left out at the end of a row are null, empty or 0, so {RESET} is complete. An
    // operation reads just the fields marked with its name.
    struct Step {
        Op op;
        const char* host;         // LIST, LEAVE
        std::vector<int> hosts;   // LIST: the addresses' host numbers (/25)
        int address;              // HEARTBEAT, DOWN
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
        // at(0) and at(128) are the network addresses of the two /25 halves, the text under which
        // the trackers are looked up.
        int subnet;    // the block subnet looked at afterwards: 0 or 128
        // A subnet is down when its interfaces are all down. One that has lost its last interface
        // counts as up, even if it was down before.
        bool up;       // its state then
    } sequences[] = {
        {"add, then status changes",
         {{LIST, "hostC", {3, 131}}, {HEARTBEAT, nullptr, {}, 3}, {DOWN, nullptr, {}, 131}, {HEARTBEAT, nullptr, {}, 131}},
         128, true},
        {"a subnet all down is down",
         {{LIST, "hostC", {3, 131}}, {DOWN, nullptr, {}, 131}},
         128, false},
        // One up, one down at the reset: the first comes back, the second
        // stays silent. The subnet keeps an interface up.
        {"193's reset, then heartbeats: one up, one down",
         {{LIST, "hostC", {3}}, {LIST, "hostD", {4}}, {HEARTBEAT, nullptr, {}, 3}, {DOWN, nullptr, {}, 4}, {RESET},
          {HEARTBEAT, nullptr, {}, 3}, {DOWN, nullptr, {}, 4}},
         0, true},
        // Down at the reset, back, then down again: declared down again.
        {"193's reset of a down interface that fails again",
         {{LIST, "hostC", {3}}, {DOWN, nullptr, {}, 3}, {RESET}, {HEARTBEAT, nullptr, {}, 3}, {DOWN, nullptr, {}, 3}},
         0, false},
        {"a duplicate address is counted once",
         {{LIST, "hostC", {3}}, {LIST, "hostD", {3, 4}}},
         0, true},
        {"201 takes a down subnet's last interfaces: empty and up",
         {{LIST, "hostC", {131}}, {LIST, "hostD", {132}}, {DOWN, nullptr, {}, 131}, {DOWN, nullptr, {}, 132},
          {LEAVE, "hostC"}, {LEAVE, "hostD"}},
         128, true},
        {"a second list uncounts the old interfaces",
         {{LIST, "hostC", {3, 131}}, {DOWN, nullptr, {}, 131}, {LIST, "hostC", {4}}},
         128, true},
    };
    for (const Sequence& q : sequences) {
        SCOPED_TRACE(q.name);
        // Empties the table but not the list of trackers: those of earlier sequences remain with
        // counts of zero.
        for (const char* host : {"hostC", "hostD"}) leaveMonitoring(host);
        int i = 0;
        for (const Step& s : q.steps) {
            SCOPED_TRACE(i++);
            switch (s.op) {
            case LIST: {
                std::vector<ReportedAdapter> list;
                // The shared name does no harm, as records are found by address.
                for (int h : s.hosts) list.push_back(plain("eth", at(h)));
                ASSERT_EQ(1, sendAdapters(s.host, list));
                break;
            }
            case HEARTBEAT: {
                string name;
                // The time has no bearing on the status, so the same one serves all heartbeats.
                RegMgrAdapter::setAdapterHeartbeatReceived(at(s.address).c_str(), 5000, name);
                break;
            }
            case DOWN: ASSERT_TRUE(goesDown(at(s.address))); break;
            // The counts must move with the statuses. With one up and one down they go from 0, 1,
            // 1, 2 (unknown, up, down, total) to 2, 0, 0, 2. Were they left behind, the next
            // heartbeat would be counted as a change from unknown and take that count to -1.
            case RESET: RegMgrAdapter::resetAllAdaptersHeartbeatStatus(); break;
            case LEAVE: leaveMonitoring(s.host); break;
            }
            std::map<std::string, bool> up;
            Counts trackers = trackerCounts(&up);
            // The left side is counted afresh from the records, with zeros put in for trackers
            // that have none, so that emptied subnets compare equal too.
            EXPECT_EQ(statusCounts(trackers), trackers);
            for (const auto& t : trackers) {
                for (int n : t.second) EXPECT_GE(n, 0) << t.first;
                if (t.second[3] == 0) {
                    EXPECT_TRUE(up[t.first]) << t.first;
                }
            }
        }
        std::map<std::string, bool> up;
        trackerCounts(&up);
        // Looking up a subnet that has no tracker yields false, so a row that expects up also
        // needs its tracker to exist still.
        EXPECT_EQ(q.up, up[at(q.subnet)]);
    }
}

}  // namespace
