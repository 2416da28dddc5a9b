// The heartbeat status tick in one process with ADAPTER_HEARTBEAT_INTERVAL
// 1 and the clock set by the test: when a silent interface counts its
// misses and goes down, what becomes of its machine, and a subnet whose
// interfaces all fall silent mailed on every tick until one is heard.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "RegMgrAdapterTest.h"
#include "RegMgrClock.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace {

using namespace qvharness;

// Base of the set clock: the tables below give their times as seconds after it, so a tick "at 4"
// runs at T + 4.
const long T = 1800000000;

class RegMgrStatusTickTest : public RegMgrAdapterTest {
protected:
    RegMgrStatusTickTest() { config.set("ADAPTER_HEARTBEAT_INTERVAL", "1"); }
    void SetUp() override {
        RegMgrAdapterTest::SetUp();
        // An ASSERT in the base SetUp() returns from that function alone, so a failure or a skip
        // has to be looked for here before regmgr() is used.
        if (HasFatalFailure() || IsSkipped()) return;
        regmgr().statusChangeQueue.clear();
        RegMgrClock::set(T);
    }
    void TearDown() override {
        RegMgrClock::set(0);
        RegMgrAdapterTest::TearDown();
    }
    void retries(int r) {
        config.set("ADAPTER_HEARTBEAT_RETRIES", std::to_string(r));
        ASSERT_NO_FATAL_FAILURE(read());
    }
    // Hands the heartbeat over directly, without a datagram and with a time of its own: the clock
    // is not moved here, so `when` may differ from it.
    static void heartbeat(const std::string& address, long when) { regmgr().applyHeartbeats({{address.c_str(), when}}); }
    static void tickAt(long when) {
        RegMgrClock::set(when);
        regmgr().statusTick();
    }
    static HeartbeatStatus_t machineStatus(const char* host) {
        record(host)->shareLockMachine("test");
        // Copied out under the shared lock and compared by the caller after the lock is given
        // back, so a failed check cannot leave the machine locked.
        HeartbeatStatus_t s = record(host)->machineHeartbeatStatusValue();
        record(host)->unlockMachine("test");
        return s;
    }
    static bool startdAvailable(const char* host) {
        record(host)->shareLockMachine("test");
        bool available = record(host)->daemonFlags() & REGMGR_STARTD_AVAILABLE;
        record(host)->unlockMachine("test");
        return available;
    }
    // Sets the flag that a start daemon's report would set. startd_down() logs its line only when
    // the flag is on, so the count of that line needs it.
    static void makeAvailable(const char* host) {
        record(host)->lockMachine("test");
        record(host)->setDaemonFlags(REGMGR_STARTD_AVAILABLE);
        record(host)->unlockMachine("test");
    }
};

// A miss is counted once the silence is longer than the interval of 1: heard at T, the tick at T +
// 1 counts nothing, T + 2 the first miss and T + 4 the third, which with three retries means down.
// With no retries the first miss is enough. Once down, the count stands still: the first case
// still has 3 at T + 5.
TEST_F(RegMgrStatusTickTest, ASilentInterfaceCountsOneMissATickAndGoesDownWhenTheRetriesAreUsedUp) {
    struct Tick {
        long at;  // seconds after T
        int missed;
        HeartbeatStatus_t status;
    };
    struct Case {
        const char* name;
        int retries;
        bool heard;  // a heartbeat at T
        std::vector<Tick> ticks;
        HeartbeatStatus_t machine;  // afterwards
        bool startd_down;
    } cases[] = {
        {"R = 3, never heard: down at the third miss, the machine stays unknown", 3, false,
         {{1, 0, HB_UNKNOWN}, {2, 1, HB_UNKNOWN}, {3, 2, HB_UNKNOWN}, {4, 3, HB_DOWN}, {5, 3, HB_DOWN}}, HB_UNKNOWN,
         false},
        {"R = 0: down at the first missed deadline", 0, false, {{1, 0, HB_UNKNOWN}, {2, 1, HB_DOWN}}, HB_UNKNOWN, false},
        {"R = 3, heard: its only interface down takes the machine and its start daemon down", 3, true,
         {{1, 0, HB_UP}, {2, 1, HB_UP}, {3, 2, HB_UP}, {4, 3, HB_DOWN}}, HB_DOWN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(retries(c.retries));
        // forwardTick() clears the need flag, so a forwarding timer left running could spoil the
        // forwardDue() check at the end.
        regmgr().stopStartdTimers();
        RegMgrClock::set(T);
        // Takes hostC out first, so that the entry of the case before does not bring its misses
        // and status along.
        leaveMonitoring("hostC");
        // eth1 has no address and gets no entry, which is why the table is expected to hold one
        // row.
        ASSERT_EQ(1, sendAdapters("hostC", {plain("eth0", at(3)), plain("eth1", "0.0.0.0")}));
        makeAvailable("hostC");
        regmgr().setForwardFlags(false, false);
        if (c.heard) heartbeat(at(3), T);
        CapturedDefault log(D_ALWAYS);
        for (const Tick& k : c.ticks) {
            SCOPED_TRACE(k.at);
            tickAt(T + k.at);
            std::vector<Watched> t = table();
            ASSERT_EQ(1u, t.size());
            EXPECT_EQ(k.missed, t[0].missed);
            EXPECT_EQ(k.status, t[0].status);
        }
        EXPECT_EQ(c.machine, machineStatus("hostC"));
        EXPECT_EQ(!c.startd_down, startdAvailable("hostC"));
        EXPECT_EQ(c.startd_down ? 1 : 0, log.log().count("Startd on machine hostC is down"));
        EXPECT_EQ(c.startd_down, regmgr().forwardDue());
    }
}

TEST_F(RegMgrStatusTickTest, OnlyAnInterfaceThatComesUpIsQueuedAsAStatusChange) {
    ASSERT_EQ(1, sendAdapters("hostC", {plain("eth0", at(3))}));
    struct Step {
        const char* name;
        std::string address;
        // The queue is not emptied between the steps, so this is a running total.
        size_t queued;  // status changes so far
    } steps[] = {
        {"the first heartbeat", at(3), 1},
        {"another while it is up", at(3), 1},
        {"an address not in the table", at(9), 1},
    };
    CapturedDefault log(D_ALWAYS);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        heartbeat(s.address, T);
        EXPECT_EQ(s.queued, regmgr().statusChanges().size());
    }
    EXPECT_EQ(HB_UP, machineStatus("hostC"));
    // Unknown senders flooding the port cost one line a minute.
    for (int i = 0; i < 1000; i++) heartbeat(at(9), T);
    // The table's last step and the loop make 1001 heartbeats from at(9) while the clock stands at
    // T, hence one line.
    EXPECT_EQ(1, log.log().count("unknown interface")) << log.log().all();
}

// What the listener makes of a datagram: only one that begins with the
// whole heartbeat string is queued, with its sender and the clock's time;
// the others are logged once a minute, their bytes escaped.
TEST_F(RegMgrStatusTickTest, OnlyADatagramBeginningWithTheHeartbeatStringIsQueued) {
    struct Case {
        const char* name;
        std::string bytes;
        bool queued;
    } cases[] = {
        {"a sixth byte other than the line end", "QV_HBx", false},
        {"the string cut short", "QV_HB", false},
        {"another case", "qv_hb\n", false},
        {"the string alone", "QV_HB\n", true},
        {"the string and 200 more bytes", "QV_HB\n" + std::string(200, 'y'), true},
    };
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, at(3).c_str(), &from.sin_addr);
    CapturedDefault log(D_ALWAYS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regmgr().heartbeatDatagram(c.bytes.data(), c.bytes.size(), reinterpret_cast<struct sockaddr*>(&from));
        // Takes what is queued and leaves the queue empty; otherwise the second accepted case
        // would find two entries.
        RegMgrDaemon::queueStrTimePairs_t taken = regmgr().takeHeartbeats();
        ASSERT_EQ(c.queued ? 1u : 0u, taken.size());
        if (c.queued) {
            EXPECT_EQ(at(3), taken.front().first.c_str());
            EXPECT_EQ(T, taken.front().second);
        }
    }
    // A flood of foreign datagrams adds no line within the minute.
    for (int i = 0; i < 10000; i++) regmgr().heartbeatDatagram("QV_HBx\n\x1b", 8, reinterpret_cast<struct sockaddr*>(&from));
    // The first refused case uses up the minute's line, so that line names "QV_HBx"; the two other
    // refused cases and the flood come with the clock still at T and add nothing.
    EXPECT_EQ(1, log.log().count("Unknown string \"QV_HBx\" from " + at(3))) << log.log().all();
    EXPECT_EQ(1, log.log().count("Unknown string")) << log.log().all();
}

TEST_F(RegMgrStatusTickTest, ASubnetWhoseInterfacesAllFellSilentIsMailedEveryTickUntilOneIsHeard) {
    // With no retries a tick two seconds after an interface's last heartbeat takes it down.
    ASSERT_NO_FATAL_FAILURE(retries(0));
    regmgr().stopStartdTimers();
    RegMgrClock::set(T);
    ASSERT_EQ(1, sendAdapters("hostC", {plain("eth0", at(3))}));
    ASSERT_EQ(1, sendAdapters("hostD", {plain("eth0", at(4))}));
    heartbeat(at(3), T);
    // One second after hostC's, so that the two fall silent on different ticks: at T + 2 hostC is
    // silent for 2 and down, hostD for 1 and still up; at T + 3 hostD goes too and the subnet is
    // mailed.
    heartbeat(at(4), T + 1);
    const std::string mailed = "The subnet " + at(0) + " is down.";
    enum Op { TICK, HEARD_C, LEAVE };
    struct Step {
        const char* name;
        Op op;
        long at;
        int mails;  // so far
    } steps[] = {
        {"the first silent: the subnet keeps one up", TICK, 2, 0},
        {"the second silent too: down", TICK, 3, 1},
        {"still down: mailed again", TICK, 4, 2},
        {"one heard again", HEARD_C, 4, 2},
        {"up: no mail", TICK, 5, 2},
        {"silent again: down", TICK, 6, 3},
        {"its machines leave monitoring: no more mail", LEAVE, 6, 3},
        {"a tick after", TICK, 7, 3},
    };
    CapturedDefault log(D_ALWAYS);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.op == TICK) tickAt(T + s.at);
        // The clock already stands at T + 4 from the tick before. hostC is then silent for 1 at T
        // + 5, and for 2 at T + 6, where the subnet goes down again.
        if (s.op == HEARD_C) heartbeat(at(3), T + s.at);
        if (s.op == LEAVE) {
            leaveMonitoring("hostC");
            leaveMonitoring("hostD");
        }
        EXPECT_EQ(s.mails, log.log().count(mailed)) << log.log().all();
    }
    Counts trackers = trackerCounts();
    EXPECT_EQ(statusCounts(trackers), trackers);
}

// The send thread's wake-ups: each change goes to both managers once, and
// the own interfaces are checked at most once an interval.
TEST_F(RegMgrStatusTickTest, StatusChangesReachBothManagersAndAnOwnInterfaceDownIsMailedOnce) {
    // Both managers are played as hostB and told apart by port: the last two checks expect
    // QV_XactCM on 9614 and QV_XactResd on 9618.
    FakePeer cm(block, "hostB"), rm(block, "hostB");
    for (FakePeer* p : {&cm, &rm}) p->answer(SendHeartbeatStatusCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(cm.listen(9614));
    ASSERT_TRUE(rm.listen(9618));
    regmgr().cmChange(string("hostB"));
    ASSERT_EQ(1, sendAdapters("hostC", {plain("eth0", at(3))}));
    const std::string own_down = "The region manager interface eth1 with IP address " + at(129) +
                                 " connected to subnet " + at(128) + " is down.";
    // The three counts are running totals. The first two steps share the instant T; the later ones
    // are a second apart, so each is due a new check of the own interfaces.
    struct Step {
        const char* name;
        bool heard;    // a heartbeat of hostC's interface first
        bool eth1_up;  // the own eth1's link
        long at;       // the clock, seconds after T
        size_t reports;  // 206 each manager received so far
        int mails;       // own interface mails so far
        int ups;         // "has been Up now." so far
    } steps[] = {
        {"hostC comes up", true, true, 0, 1, 0, 0},
        {"nothing changed", false, true, 0, 1, 0, 0},
        {"the own eth1 down", false, false, 1, 1, 1, 0},
        {"still down an interval later: no second mail", false, false, 2, 1, 1, 0},
        {"up again", false, true, 3, 1, 1, 1},
    };
    auto reports = [](const FakePeer& p) {
        size_t n = 0;
        for (const Received& r : p.journal()) n += r.code == SendHeartbeatStatusCmd ? 1 : 0;
        return n;
    };
    CapturedDefault log(D_ALWAYS);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.heard) heartbeat(at(3), T + s.at);
        eth1_up->store(s.eth1_up);
        RegMgrClock::set(T + s.at);
        regmgr().sendStatusChanges();
        // The send empties the queue, so the steps without a heartbeat have nothing to report and
        // the count stays at 1.
        EXPECT_TRUE(regmgr().statusChanges().empty());
        for (FakePeer* p : {&cm, &rm}) {
            // A report may arrive after sendStatusChanges() has returned, so it is waited for
            // first; the exact count then catches one too many.
            ASSERT_TRUE(waitUntil([&] { return reports(*p) >= s.reports; }, 10000));
            EXPECT_EQ(s.reports, reports(*p));
        }
        EXPECT_EQ(s.mails, log.log().count(own_down)) << log.log().all();
        EXPECT_EQ(s.ups, log.log().count("Region manager adapter eth1 has been Up now."));
    }
    for (FakePeer* p : {&cm, &rm}) {
        Received r = p->journal()[0];
        EXPECT_EQ(SendHeartbeatStatusCmd, r.code);
        EXPECT_TRUE(holds(xdrWords(r.body), "hostC"));
    }
    EXPECT_EQ(QV_XactCM, cm.journal()[0].destination);
    EXPECT_EQ(QV_XactResd, rm.journal()[0].destination);
}

}  // namespace
