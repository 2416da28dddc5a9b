// The fake start daemon on its own: its script (rules and faults), the
// direct orders it answers and journals, a script read again on SIGHUP,
// and its status reports, whose bodies are the library's own coding of the
// report's version.
#include <signal.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "FakeStartdCluster.h"
#include "FakeStartdScript.h"
#include "MigrationPeers.h"
#include "Waiting.h"
#include "fwork/QvStream.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "job/Credential.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/Status.h"
#include "support/ObjectCoding.h"

using namespace qvharness;
using fakestartd::Script;

namespace {

// Parses one script with many kinds of rule and queries the result, then a machine's script, and
// last a table of faulty texts, each against a copy of the first script.
TEST(FakeStartdScriptTest, RulesAndFaults) {
    Script s;
    std::string error;
    // The order of the lines counts for deliveries: hostA.1.0 fits both start patterns and must
    // get the first, while hostA.2.0 fits only the * rule and gets its 5000 ms delay. Follow rules
    // differ, as all that match a step apply.
    ASSERT_TRUE(fakestartd::parseScript("# a comment\n"
                                        "deliver start hostA.1.* HIC_STEP_NOT_FOUND\n"
                                        "deliver start * ok delay 5000\n"
                                        "deliver command 56 8\n"
                                        "deliver masterport HIC_COMM_ERROR\n"
                                        "order 64 ack 7\n"
                                        "order 56 hangup\n"
                                        "networks 3\n"
                                        "report 100 63 step=hostA.1.0 version=219 state=11 exit=256 "
                                        "message=done rollup=3,1\n"
                                        "report 200 158 step=hostA.1.0 machines=hostB,hostC\n"
                                        "follow start hostA.2.* 1000 63 state=4\n"
                                        "follow start * 2000 63 state=11 exit=0 rollup=0,0\n"
                                        "follow migrate start hostA.1.* 10 239 event=ready\n"
                                        "follow migrate abort * 0 239 event=end return=1 status=0,3 message=no\n"
                                        "follow migrate resume * 0 63 state=4\n",
                                        s, error))
        << error;
    // The command is 0 where the kind does not use one. The word is the number the rule ends up
    // with, whether the script gave a name or a number: ok is 0, HIC_COMM_ERROR is 4,
    // HIC_STEP_NOT_FOUND is 8, and the vacate rule writes 8 itself.
    struct Case {
        const char* what;
        fakestartd::Delivery::Kind kind;
        const char* step;
        int command;
        int word, delay;
    } deliveries[] = {
        {"a start order of the pattern", fakestartd::Delivery::START, "hostA.1.0", 0, 8, 0},
        {"any other start order", fakestartd::Delivery::START, "hostA.2.0", 0, 0, 5000},
        {"a vacate", fakestartd::Delivery::COMMAND, "x", 56, 8, 0},
        {"a master port", fakestartd::Delivery::MASTER_PORT, "x", 0, 4, 0},
    };
    for (const Case& c : deliveries) {
        const fakestartd::Delivery* d = s.delivery(c.kind, c.step, c.command);
        // Stops the test here on a missing rule, since the next lines go through the pointer.
        ASSERT_NE(nullptr, d) << c.what;
        EXPECT_EQ(c.word, d->word) << c.what;
        EXPECT_EQ(c.delay, d->delay_ms) << c.what;
    }
    // A delivery without a rule is null, so the caller must check it; an order without a rule
    // still gets a usable default, as 89 shows below.
    EXPECT_EQ(nullptr, s.delivery(fakestartd::Delivery::COMMAND, "x", 53));
    EXPECT_EQ(7, s.order(64).ack);
    EXPECT_TRUE(s.order(56).hang_up);
    EXPECT_EQ(1, s.order(89).ack) << "unscripted orders are acknowledged with 1";
    EXPECT_EQ(3, s.networks);
    ASSERT_EQ(2u, s.reports.size());
    EXPECT_EQ(219, s.reports[0].version);
    EXPECT_EQ(11, s.reports[0].state);
    EXPECT_TRUE(s.reports[0].rollup);
    EXPECT_EQ(230, s.reports[1].version) << "the default version";
    EXPECT_EQ((std::vector<std::string>{"hostB", "hostC"}), s.reports[1].machines);
    // The follow-ups of a start order, each naming the started step.
    std::vector<fakestartd::Report> due = s.followUps("hostA.2.0");
    // Both hostA.2.* and * match, and the reports come in script order, at 1000 and 2000 ms. The
    // step is filled in from the argument, because a follow rule may not name one itself.
    ASSERT_EQ(2u, due.size());
    EXPECT_EQ("hostA.2.0", due[0].step);
    EXPECT_EQ(1000, due[0].at_ms);
    EXPECT_EQ(4, due[0].state);
    EXPECT_EQ("hostA.2.0", due[1].step);
    EXPECT_EQ(11, due[1].state);
    EXPECT_TRUE(due[1].rollup);
    ASSERT_EQ(1u, s.followUps("hostA.1.0").size()) << "only the rules whose pattern matches";
    EXPECT_EQ(2000, s.followUps("hostA.1.0")[0].at_ms);
    // The follow-ups of migrate orders, by their type.
    using fakestartd::FollowUp;
    // Without the second argument followUps looks at start rules only; each migrate type has its
    // own set. This rule's event=ready reads as event 0, and event=end below as 3.
    std::vector<fakestartd::Report> ready = s.followUps("hostA.1.0", FollowUp::MIGRATE_START);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(239, ready[0].code);
    EXPECT_EQ(0, ready[0].event);
    EXPECT_EQ(1, ready[0].origin) << "a start daemon's by default";
    // The only migrate start rule is for hostA.1.*, so nothing is due here although hostA.2.0 has
    // start follow-ups.
    EXPECT_TRUE(s.followUps("hostA.2.0", FollowUp::MIGRATE_START).empty());
    std::vector<fakestartd::Report> ended = s.followUps("hostA.2.0", FollowUp::MIGRATE_ABORT);
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ("hostA.2.0", ended[0].step);
    EXPECT_EQ(3, ended[0].event);
    EXPECT_EQ(1, ended[0].return_code);
    EXPECT_EQ((std::vector<int>{0, 3}), ended[0].migrate_status);
    ASSERT_EQ(1u, s.followUps("hostA.2.0", FollowUp::MIGRATE_RESUME).size());
    // A migrate order may be followed by a status report as well as by a 239 update.
    EXPECT_EQ(63, s.followUps("hostA.2.0", FollowUp::MIGRATE_RESUME)[0].code);

    // A machine's own report: its state as a text and what it reports.
    Script machine;
    // A Script of its own, so that the counts below are of these two lines alone.
    ASSERT_TRUE(fakestartd::parseScript("report 5 20 state=Busy load=2.5 idle=9 arch=x86_64 opsys=Linux cpus=8 "
                                        "memory=512 swap=64 disk=99 running=2\n"
                                        "follow start * 100 20 state=Idle\n",
                                        machine, error))
        << error;
    ASSERT_EQ(1u, machine.reports.size());
    const fakestartd::Report& m = machine.reports[0];
    EXPECT_EQ("Busy", m.machine_state);
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(2.5, m.load);
    EXPECT_EQ(9, m.idle);
    EXPECT_EQ("x86_64", m.arch);
    EXPECT_EQ("Linux", m.opsys);
    EXPECT_EQ(8, m.cpus);
    EXPECT_EQ(512, m.memory);
    EXPECT_EQ(64, m.swap);
    EXPECT_EQ(99, m.disk);
    EXPECT_EQ(2, m.running);
    // A machine report names no step, yet it is still chosen by the pattern of the step that was
    // started.
    ASSERT_EQ(1u, machine.followUps("hostA.1.0").size());
    EXPECT_EQ("Idle", machine.followUps("hostA.1.0")[0].machine_state);

    struct Fault {
        const char* text;
        const char* error;
    } faults[] = {
        {"deliver start x nonsense", "line 1: unknown word nonsense"},
        {"\norder 64 ack", "line 2: not a rule"},
        {"report 0 77 step=x", "line 1: reports are 20, 63, 158, 60, 160 and 239"},
        {"report 0 239 step=x event=later", "line 1: bad report item event=later"},
        {"report 0 239 step=x status=0,a", "line 1: bad report item status=0,a"},
        {"follow migrate pause * 0 239", "line 1: follow migrate <start|abort|resume> <step pattern> <at ms> <code> key=value..."},
        {"follow migrate start *", "line 1: follow migrate <start|abort|resume> <step pattern> <at ms> <code> key=value..."},
        {"report 0 63 version=220 step=x", "line 1: bad report item version=220"},
        {"report 0 63 state=4", "line 1: a report names its step"},
        {"deliver command 56 ok delay soon", "line 1: a delay is a number of ms"},
        {"follow start * 0 63 step=hostA.1.0", "line 1: bad report item step=hostA.1.0"},
        {"follow start *", "line 1: follow start <step pattern> <at ms> <code> key=value..."},
        {"follow start * 0 64", "line 1: reports are 20, 63, 158, 60, 160 and 239"},
        {"report 0 20 load=1", "line 1: a machine report names its state"},
        {"report 0 20 state=Idle load=high", "line 1: bad machine report item load=high"},
        {"report 0 20 state=Idle step=x", "line 1: bad machine report item step=x"},
    };
    for (const Fault& f : faults) {
        // Each fault gets a fresh copy of the good script, whose two reports must still be there
        // after the refusal.
        Script kept = s;
        EXPECT_FALSE(fakestartd::parseScript(f.text, kept, error)) << f.text;
        EXPECT_EQ(f.error, error) << f.text;
        EXPECT_EQ(2u, kept.reports.size()) << "a refused script changes nothing";
    }
}

// In the tests below the fake runs on hostB, and the test itself plays its peers on hostA.
class FakeStartdTest : public FakeStartdCluster {
protected:
    FakeStartdTest() : FakeStartdCluster(1) {}
};

// The direct orders by script, each journaled before its answer, and the
// script read again on SIGHUP.
TEST_F(FakeStartdTest, DirectOrdersAreAnsweredAndJournaled) {
    // Only 64 and 56 have rules; 89 and 35 in the table below fall back to the default
    // acknowledgement of 1.
    ASSERT_TRUE(fakes.start("hostB", "order 64 ack 7\norder 56 hangup\n"));
    struct Case {
        int code;
        int ack;  // NO_ACK: hung up
    } cases[] = {{64, 7}, {56, FakePeer::NO_ACK}, {89, 1}, {35, 1}};
    for (const Case& c : cases) {
        // A new connection for each order, since the one for 56 is hung up. Waiting for each ack
        // before the next order also fixes the order of the journal lines.
        FakePeer scheduler(block, "hostA");
        ASSERT_TRUE(scheduler.connect(block.addressOf("hostB"), FakeStartds::PORT));
        Header header;
        header.destination = QV_XactStartd;
        header.version = 219;
        // The journal is expected to show dispatch=0 for these orders, so the 5 after the step is
        // not taken for a dispatch time.
        ASSERT_TRUE(scheduler.send(c.code, Body().str("hostA.1.0").i32(5), header));
        EXPECT_EQ(c.ack, scheduler.ack()) << c.code;
    }
    // No wait is needed before reading: an order is journaled before its answer, and all four
    // answers have been seen.
    std::vector<std::string> lines = fakes.journal("hostB");
    // The loop below indexes cases by journal line, so the two counts must agree first.
    ASSERT_EQ(4u, lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ("code=" + std::to_string(cases[i].code) +
                      " command=0 class=- step=hostA.1.0 dispatch=0 version=219 job=none steps=0 from=hostA",
                  lines[i]);

    ASSERT_TRUE(fakes.rescript("hostB", "order 64 ack 9\n"));
    // The signal is handled at some later moment, and until then the old rule may still answer 7.
    // So the order is repeated on a new connection until a 9 comes back. The tries add journal
    // lines, which is why the journal was checked before.
    ASSERT_TRUE(waitUntil([&] {
        FakePeer scheduler(block, "hostA");
        Header header;
        header.destination = QV_XactStartd;
        return scheduler.connect(block.addressOf("hostB"), FakeStartds::PORT) &&
               scheduler.send(64, Body().str("hostA.1.0"), header) && scheduler.ack() == 9;
    }, 10000));
}

// A 63 at 219 carries the Status in the element coding, at 230 in its fast
// coding: both byte for byte what the library writes, and an ack of 99
// gets the scripted network count.
TEST_F(FakeStartdTest, StatusReportsAreTheLibrarysCoding) {
    FakePeer scheduler(block, "hostA");
    std::vector<int> networks;
    // The reply below fills the list while the fake is reporting and the test reads it at the end,
    // so both sides take this lock.
    std::mutex networks_mtx;
    scheduler.answer(63, FakePeer::Reply::custom([&](QvStream& s, const Received&) {
        int ack = 99, count = -1;
        // The record with the 99 has to be ended before the stream is turned to decoding, as the
        // fake sends its count only in answer to it.
        if (!s.route(ack) || !s.endofrecord(TRUE)) return false;
        s.decode();
        if (!s.route(count) || !s.skiprecord()) return false;
        std::lock_guard<std::mutex> hold(networks_mtx);
        networks.push_back(count);
        return true;
    }));
    // Listening comes before the fake is started, because its first report is due at 0 ms.
    ASSERT_TRUE(scheduler.listen(9606));
    // The two reports differ only in version and time; the 50 ms between them put 219 first, which
    // the loop below relies on.
    ASSERT_TRUE(fakes.start("hostB", "networks 3\n"
                                     "report 0 63 step=hostA.1.0 version=219 dispatch=1700000000 state=11 exit=256 message=done\n"
                                     "report 50 63 step=hostA.1.0 version=230 dispatch=1700000000 state=11 exit=256 message=done\n"));
    // The ack lines show that both reports have arrived, so the scheduler's journal can be read
    // now.
    ASSERT_TRUE(fakes.waitForLines("hostB", "ack=99", 2));
    std::vector<Received> got;
    for (const Received& r : scheduler.journal())
        if (r.code == 63) got.push_back(r);
    ASSERT_EQ(2u, got.size());
    for (int k = 0; k < 2; k++) {
        int version = k == 0 ? 219 : 230;
        SCOPED_TRACE(version);
        EXPECT_EQ(version, got[k].version);
        EXPECT_EQ((unsigned)routeWord(QV_XactStartd, QV_XactSchedd, 63), got[k].route_word);
        // Built from the same values as the script lines, where state=11 is STATE_COMPLETED.
        Status status;
        status.state(Status::STATE_COMPLETED);
        status.exitStatus(256);
        status.setMessage("done", Status::MSG_INFO);
        // The peer's version and the route word are set before anything is coded, as they are for
        // a real report. Version 219 takes the element coding and 230 the fast path, with 220 as
        // the dividing line.
        Bytes expected = encoded([&](QvStream& s) {
            s.peerVersion(version);
            s.routeFlag(routeWord(QV_XactStartd, QV_XactSchedd, 63));
            string step = "hostA.1.0";
            int dispatch = 1700000000;
            return s.route(step) && s.route(dispatch) &&
                   (version >= 220 ? status.routeFastPath(s) : s.route(&status));
        });
        // The journal holds the body as 32-bit words, so they are unpacked high byte first:
        // 0x01020304 becomes 1, 2, 3, 4.
        Bytes sent;
        for (unsigned w : got[k].body) {
            for (int shift = 24; shift >= 0; shift -= 8) sent.push_back((unsigned char)(w >> shift));
        }
        EXPECT_EQ(expected, sent);
    }
    std::lock_guard<std::mutex> hold(networks_mtx);
    // Each report was answered with 99, so the scripted count of 3 must have come twice.
    EXPECT_EQ((std::vector<int>{3, 3}), networks);
}

// Migrate orders are journaled with their type, host lists, CPU usages
// and credential, and answered with nothing; each type's follow-ups go to
// the job-queue daemon from this machine's address: a migrate update to
// its stream port and status reports to its status port. A stopped fake
// takes no more orders.
TEST_F(FakeStartdTest, MigrateOrdersAreJournaledAndFollowedByUpdates) {
    FakePeer schedd(block, "hostA");
    // An update gets no reply, so its journal line ends in sent=1, while the status report's ends
    // in ack=1.
    schedd.answer(MigrateUpdateCmd, FakePeer::Reply::none());
    ASSERT_TRUE(schedd.listen(9605));
    FakePeer status(block, "hostA");
    status.answer(63, FakePeer::Reply::ack(1));
    ASSERT_TRUE(status.listen(9606));
    // The abort order has two follow-ups, and the 50 ms on the second keep their journal lines in
    // a fixed order.
    ASSERT_TRUE(fakes.start("hostB", "follow migrate start * 0 239 event=ready\n"
                                     "follow migrate abort * 0 239 event=end return=1 message=aborted\n"
                                     "follow migrate abort * 50 63 state=11\n"));
    auto order = [&](int type) {
        MigrateParms* parms = new MigrateParms(CMD_FROM_SCHEDD);
        // The reference is held under the name test for as long as the order is being sent, and
        // given back under the same name before the result is returned, whether sending worked or
        // not.
        parms->get_ref("test");
        parms->step_id = "hostA.1.0";
        parms->migrateType((MigrateParms::migrate_type)type);
        parms->from_list.insert("hostB");
        // One entry here is what the journal shows as cpu_usages=1; to_list is left empty and is
        // shown as such.
        parms->cpu_usages.append(new CpuUsage());
        Credential* credential = new Credential();
        credential->userName("nobody");
        parms->credential(credential);
        FakePeer sender(block, "hostA");
        bool sent = sendMigrateOrder(sender, block.addressOf("hostB"), FakeStartds::PORT, *parms, QV_XactSchedd,
                                     QV_XactStartd);
        parms->rel_ref("test");
        return sent;
    };
    ASSERT_TRUE(order(MigrateParms::MIGRATE_START));
    // The start order's update must be journaled before the abort is sent, or the lines of the two
    // orders could mix and the fixed positions below would not hold.
    ASSERT_TRUE(fakes.waitForLines("hostB", "report code=239", 1)) << fakes.journal("hostB").size();
    ASSERT_TRUE(order(MigrateParms::MIGRATE_ABORT));
    // The status report is the last thing due, so once it is journaled all five lines are there:
    // two for the start and three for the abort.
    ASSERT_TRUE(fakes.waitForLines("hostB", "report code=63", 1));
    std::vector<std::string> lines = fakes.journal("hostB");
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("code=238 command=0 class=MigrateParms step=hostA.1.0 dispatch=0 version=230 job=none steps=0 "
              "from=hostA type=start from_list=hostB to_list= cpu_usages=1 credential=nobody",
              lines[0]);
    EXPECT_EQ("report code=239 version=230 step=hostA.1.0 event=0 return=0 sent=1", lines[1]);
    // The type is enough here, as the same lambda filled in the other fields as for the first
    // order.
    EXPECT_NE(std::string::npos, lines[2].find(" type=abort "));
    EXPECT_EQ("report code=239 version=230 step=hostA.1.0 event=3 return=1 sent=1", lines[3]);
    EXPECT_EQ("report code=63 version=230 step=hostA.1.0 ack=1", lines[4]);

    for (const Received& r : schedd.journal()) {
        if (r.code != MigrateUpdateCmd) continue;
        EXPECT_EQ("hostB", r.from);
        EXPECT_EQ(QV_XactStartd, r.origin);
    }
    std::vector<MigrateUpdateSeen> updates = migrateUpdatesOf(schedd);
    ASSERT_EQ(2u, updates.size());
    // The numbers in the journal match these names: event 0 is MIGRATE_READY, event 3 is
    // MIGRATE_END and return 1 is MIGRATE_FAILED.
    EXPECT_EQ(MigrateUpdateData::MIGRATE_READY, updates[0].event);
    EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_STARTD, updates[0].origin);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_END, updates[1].event);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED, updates[1].return_code);
    EXPECT_EQ("aborted", updates[1].message);

    ASSERT_TRUE(fakes.stop("hostB"));
    EXPECT_FALSE(order(MigrateParms::MIGRATE_START)) << "a stopped fake takes no order";
    // The journal can still be read after the stop, and the refused order has added nothing to it.
    EXPECT_EQ(5u, fakes.journal("hostB").size());
}

}  // namespace
