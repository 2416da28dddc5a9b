// qv_fake_managers driven by the fake peer as a daemon would drive it: its
// default replies and each kind of override, the journal read back, its
// scheduler mode, its command line refusals and its end on a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "FakeManagers.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "FakeSubmitter.h"
#include "ObjectWords.h"
#include "TestTree.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/MachineStatusSet.h"
#include "job/Step.h"
#include "sdo/Element.h"
#include "support/WaitUntil.h"

using namespace qvharness;

namespace {

// Answered with 4242 on every port of every case: sent after the code under
// test on the same connection, it shows that nothing else was written.
const int PROBE = 999;
const int PROBE_ANSWER = 4242;

// Gives each test its own address block and file tree, both keyed by the running test's name.
// hostA and hostB have to be added to the block before a test body runs, because the programs and
// peers look their addresses up by these names.
class FakeManagersTest : public ::testing::Test {
protected:
    FakeManagersTest()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()) {
        block.addHost("hostA");  // the managers
        block.addHost("hostB");  // the daemon they serve
    }

    // Takes the same kind words the journal and the --reply option use. Whatever is neither
    // "negotiator" nor "collector" gets the resource manager's port, so a new kind needs its own
    // line here.
    int portOf(const FakeManagers& managers, const std::string& kind) {
        if (kind == "negotiator") return managers.negotiatorPort();
        if (kind == "collector") return managers.collectorPort();
        return managers.resourceManagerPort();
    }

    LoopbackBlock block;
    TestTree tree;
};

// The table below fills this by position, so a field added or moved here changes the meaning of
// each row. The name also becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct ReplyCase {
    const char* name;
    std::vector<std::string> options;
    const char* kind;
    int code;
    // NONE means no word is written, HANGUP that the connection is closed, INT that exactly one
    // word comes back. The value below is read only for INT.
    enum Outcome { NONE, HANGUP, INT } outcome;
    int value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure in
// place of the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class FakeManagersReplyTest : public FakeManagersTest, public ::testing::WithParamInterface<ReplyCase> {};

// Sends one code to one port of a freshly started program and compares what comes back with the
// case's outcome, then checks the journal entry and the exit status.
TEST_P(FakeManagersReplyTest, AnswersAsScripted) {
    const ReplyCase& c = GetParam();
    ASSERT_TRUE(tree.ok());
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    std::vector<std::string> options = c.options;
    // Adds for instance "--reply negotiator:999=int:4242" after the case's own options. The
    // overrides are kept per kind and code, so these leave a case's override of 22 or 19 as it
    // was.
    for (const char* kind : {"negotiator", "collector", "resmgr"}) {
        options.push_back("--reply");
        options.push_back(std::string(kind) + ":" + std::to_string(PROBE) + "=int:" +
                          std::to_string(PROBE_ANSWER));
    }
    std::string why;
    ASSERT_TRUE(managers.start(options, &why)) << why;
    // No case passes a port option, so these are the ports a plain start gives.
    EXPECT_EQ(9614, managers.negotiatorPort());
    EXPECT_EQ(9612, managers.collectorPort());
    EXPECT_EQ(9618, managers.resourceManagerPort());

    FakePeer daemon(block, "hostB");
    ASSERT_TRUE(daemon.connect(managers.address(), portOf(managers, c.kind)));
    ASSERT_TRUE(daemon.send(c.code));
    // A connection delivers words in the order they were written, so the next ack is the first
    // word the program sent. If a code expected to get nothing were answered with 0, the probe's
    // ack would read 0 and not 4242.
    switch (c.outcome) {
        case ReplyCase::HANGUP:
            // There is no probe here, since a closed connection could not carry its answer.
            EXPECT_TRUE(daemon.closedByPeer());
            break;
        case ReplyCase::INT:
            EXPECT_EQ(c.value, daemon.ack());
            [[fallthrough]];  // and nothing follows the reply
        case ReplyCase::NONE:
            ASSERT_TRUE(daemon.send(PROBE));
            EXPECT_EQ(PROBE_ANSWER, daemon.ack());
            break;
    }
    // The journal is written by another process, so the entry is waited for and not just looked
    // up.
    EXPECT_TRUE(managers.waitForEntry(c.kind, c.code));
    EXPECT_EQ(0, managers.stop());
}

// The defaults are a key base of 0x10000 (65536) and an interval of 0; the rows with options show
// each of them replaced, in hex (0x2a000 is 172032) or decimal. In the last row both overrides
// name collector 19, and the answer 9 shows that the hangup given first no longer counts.
INSTANTIATE_TEST_SUITE_P(
    Replies, FakeManagersReplyTest,
    ::testing::Values(
        ReplyCase{"NegotiatorResetGetsNone", {}, "negotiator", 22, ReplyCase::NONE, 0},
        ReplyCase{"ResourceManagerResetGetsTheKeyBase", {}, "resmgr", 22, ReplyCase::INT, 0x10000},
        ReplyCase{"HexKeyBase", {"--key-base", "0x2a000"}, "resmgr", 22, ReplyCase::INT, 0x2a000},
        ReplyCase{"DecimalKeyBase", {"--key-base", "123456"}, "resmgr", 22, ReplyCase::INT, 123456},
        ReplyCase{"CollectorGivesTheInterval", {}, "collector", 19, ReplyCase::INT, 0},
        ReplyCase{"CollectorGivesAGivenInterval", {"--fair-share-interval", "300"}, "collector", 19,
                  ReplyCase::INT, 300},
        ReplyCase{"NegotiatorFairShareGivesTheInterval", {"--fair-share-interval", "300"}, "negotiator",
                  153, ReplyCase::INT, 300},
        ReplyCase{"NegotiatorSevenGivesOne", {}, "negotiator", 7, ReplyCase::INT, 1},
        ReplyCase{"ResourceManagerNineteenGetsNone", {}, "resmgr", 19, ReplyCase::NONE, 0},
        ReplyCase{"CollectorShutdownGetsNone", {}, "collector", 24, ReplyCase::NONE, 0},
        ReplyCase{"ResourceManagerShutdownGetsNone", {}, "resmgr", 24, ReplyCase::NONE, 0},
        ReplyCase{"AnUnscriptedCodeGetsNone", {}, "collector", 25, ReplyCase::NONE, 0},
        ReplyCase{"CollectorHangsUp", {"--reply", "collector:19=hangup"}, "collector", 19,
                  ReplyCase::HANGUP, 0},
        ReplyCase{"ResourceManagerHangsUpOnShutdown", {"--reply", "resmgr:24=hangup"}, "resmgr", 24,
                  ReplyCase::HANGUP, 0},
        ReplyCase{"ResourceManagerGivesAGivenInt", {"--reply", "resmgr:22=int:-7"}, "resmgr", 22,
                  ReplyCase::INT, -7},
        ReplyCase{"NegotiatorResetGivesAnInt", {"--reply", "negotiator:22=int:5"}, "negotiator", 22,
                  ReplyCase::INT, 5},
        ReplyCase{"NegotiatorSevenSilenced", {"--reply", "negotiator:7=none"}, "negotiator", 7,
                  ReplyCase::NONE, 0},
        ReplyCase{"TheLastOverrideWins", {"--reply", "collector:19=hangup", "--reply", "collector:19=int:9"},
                  "collector", 19, ReplyCase::INT, 9}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// What a daemon sends is journaled field by field, a later record of a
// connection without its credential, a header the framework refuses as
// malformed; the lines read back as they were written.
TEST_F(FakeManagersTest, JournalsEveryTransactionItReceives) {
    ASSERT_TRUE(tree.ok());
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    std::string why;
    ASSERT_TRUE(managers.start({}, &why)) << why;

    FakePeer daemon(block, "hostB");
    ASSERT_TRUE(daemon.connect(managers.address(), managers.resourceManagerPort()));
    // Only the destination is set; the origin, version and host checked below are what the peer
    // sends by itself.
    Header toResmgr;
    toResmgr.destination = QV_XactResd;
    // The -1 is there to show how a negative word is journaled: it reads back as 0xffffffff.
    ASSERT_TRUE(daemon.send(22, Body().i32(5).i32(-1), toResmgr));
    EXPECT_EQ(0x10000, daemon.ack());
    ASSERT_TRUE(daemon.send(24, Body(), toResmgr));
    ASSERT_TRUE(daemon.sendEndOfTransmission());
    // The entries are picked by index further down, so the shutdown must be journaled before the
    // second peer connects on another port.
    ASSERT_TRUE(managers.waitForEntry("resmgr", 24));
    // The raw bytes are four big-endian words. The last, 0x00001000, is the claimed length of
    // 4096, and none of those bytes is sent; the program is still expected to close the
    // connection.
    FakePeer hostile(block, "hostB");
    ASSERT_TRUE(hostile.connect(managers.address(), managers.collectorPort()));
    // Route word, version, then a host name claiming 4096 bytes.
    ASSERT_TRUE(hostile.sendRaw({0x80, 0, 0, 12, 0, 0, 0, 3, 0, 0, 0, 230, 0, 0, 0x10, 0}));
    EXPECT_TRUE(hostile.closedByPeer());
    // The peer seeing its connection closed does not prove that the malformed entry is in the file
    // yet, so the count is polled.
    ASSERT_TRUE(waitUntil([&] { return managers.entries().size() == 3; }, 5000));

    std::vector<FakeManagersEntry> entries = managers.entries();
    // Must stop the test on a wrong count, because the pointers below index the vector directly.
    ASSERT_EQ(3u, entries.size());
    // The end of transmission is not a transaction and is left out.
    const FakeManagersEntry* reset = &entries[0];
    const FakeManagersEntry* shutdown = &entries[1];
    const FakeManagersEntry* refused = &entries[2];
    EXPECT_EQ("resmgr", reset->kind);
    EXPECT_EQ(22, reset->code);
    EXPECT_EQ(QV_XactSchedd, reset->origin);
    EXPECT_EQ(QV_XactResd, reset->destination);
    EXPECT_EQ(QV_PROTOCOL_VERSION, reset->version);
    EXPECT_EQ("hostB", reset->host);
    // The credential's size is not fixed by the test, only that the first record has one. The text
    // match on the journal stops at "credential=" for the same reason.
    EXPECT_GT(reset->credential_bytes, 0u);
    EXPECT_EQ((std::vector<unsigned>{5, 0xffffffffu}), reset->words);
    EXPECT_EQ(24, shutdown->code);
    EXPECT_EQ(0u, shutdown->credential_bytes);
    EXPECT_TRUE(shutdown->words.empty());
    EXPECT_EQ("collector", refused->kind);
    EXPECT_TRUE(refused->malformed);

    LogWatch journal(managers.journalPath());
    // The same entries are now matched as raw text, which pins the line format itself and not only
    // what the reader makes of it.
    EXPECT_EQ(1, journal.count("resmgr code=22 origin=2 destination=12 version=230 host=hostB credential="));
    EXPECT_EQ(1, journal.count(" words=00000005,ffffffff"));
    EXPECT_EQ(1, journal.count("resmgr code=24 origin=2 destination=12 version=230 host=hostB credential=0 words="));
    EXPECT_EQ(1, journal.count("collector malformed"));
    EXPECT_EQ(0, managers.stop());
}

// One start order (3) as the scheduler sent it: the step id, then the step.
struct StartOrder {
    std::string step;
    std::vector<std::string> machines;
    // This and the dispatch time keep their initial values when the step does not decode, so the
    // checks on them then fail.
    int accounting = -1;
    time_t dispatch = 0;
};

// Returns what could be read: an empty step id if the string is broken, or the id alone if the
// object behind it does not decode.
StartOrder startOrderOf(const Received& r) {
    StartOrder order;
    WordReader words(r.body);
    if (!words.str(order.step)) return order;
    // Finds the word where the step object starts: one length word, then the characters padded to
    // whole words. For "hostB.1.0", 9 characters take (9 + 3) / 4 = 3 words, so the object starts
    // at word 4.
    size_t after = 1 + (order.step.size() + 3) / 4;
    readWords(r.body, after, r.version, [&](QvStream& s) {
        // Has to be the same route word the scheduler encodes the step with, as it sets how the
        // stream is read.
        s.routeFlag(routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd));
        Element* made = nullptr;
        if (!Element::route_decode(s, made)) return false;
        if (Step* step = dynamic_cast<Step*>(made)) {
            // The names are copied into strings here because the step is discarded before the
            // function returns.
            MachineStatusSet::cursor_t cursor = nullptr;
            while (Machine* m = step->machineStatus().next(cursor)) order.machines.push_back(m->getName().c_str());
            order.accounting = step->acctEnum();
            order.dispatch = step->dispatchTime();
        }
        Element::discard(made);
        return true;
    });
    return order;
}

// Scheduler mode: the announced steps start one at a time in arrival order
// on the one machine, the next once the step before has left it; a
// rejected step, or one whose start order the daemon did not take, waits
// at the end of the order again.
TEST_F(FakeManagersTest, SchedulesTheAnnouncedStepsOneAtATimeOnItsMachine) {
    ASSERT_TRUE(tree.ok());
    Machine::get_machine("hostC");  // known here, so the start orders decode
    FakePeer daemon(block, "hostB");
    // The third start order is not taken.
    daemon.answer(JobStartCmd, {FakePeer::Reply::ack(1), FakePeer::Reply::ack(1), FakePeer::Reply::ack(0),
                                FakePeer::Reply::ack(1)});
    // Port 0 lets the system choose a free port, which is then handed to the program as
    // --schedd-port; the daemon must therefore listen before the program starts.
    ASSERT_TRUE(daemon.listen(0));
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    std::string why;
    ASSERT_TRUE(managers.start({"--schedule", "hostC", "--schedd-port", std::to_string(daemon.port())}, &why))
        << why;

    // Each report goes over a connection of its own to the negotiator port, and the program is
    // expected to answer 1 to each code used here.
    auto tell = [&](int code, const Body& body) {
        FakePeer sender(block, "hostB");
        EXPECT_TRUE(sender.connect(managers.address(), managers.negotiatorPort()));
        EXPECT_TRUE(sender.send(code, body));
        EXPECT_EQ(1, sender.ack()) << code;
        sender.sendEndOfTransmission();
    };
    auto announce = [&](int number, int steps) {
        Job* job = newSubmittedJob("hostB", number, "alice", 1000, steps);
        JobStepList::cursor_t cursor = nullptr;
        // Turns accounting on for the first step only, which is the one whose start order is
        // checked for it.
        job->steps()->next(cursor)->acctEnum(Step::ACCTING_ON);
        tell(JobNewCmd, Body().object(*job, QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactCM, JobNewCmd)).i32(0));
        // The body is encoded inside the call to tell, so the reference can be given back only
        // after it.
        job->rel_ref("newSubmittedJob");
    };
    // Waits for at least n start orders and returns those seen, even when the time runs out, so
    // the caller has to check the size. The journal is read from its beginning on each poll, hence
    // the clear.
    auto starts = [&](size_t n) {
        std::vector<StartOrder> seen;
        waitUntil([&] {
            seen.clear();
            for (const Received& r : daemon.journal())
                if (!r.malformed && r.code == JobStartCmd) seen.push_back(startOrderOf(r));
            return seen.size() >= n;
        }, 10000);
        return seen;
    };
    auto leave = [&](int code, const std::string& step) { tell(code, Body().str(step).i32(0)); };

    // Taken before the first announcement, so that a dispatch time set by the scheduler cannot be
    // earlier.
    time_t before = time(nullptr);
    announce(1, 2);
    announce(2, 1);
    std::vector<StartOrder> seen = starts(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("hostB.1.0", seen[0].step);
    EXPECT_EQ(std::vector<std::string>{"hostC"}, seen[0].machines);
    EXPECT_EQ(Step::ACCTING_ON, seen[0].accounting) << "the accounting bits come back as announced";
    EXPECT_GE(seen[0].dispatch, before);
    EXPECT_EQ(1u, starts(1).size()) << "nothing else starts while the machine is taken";

    // The order starts as 1.0, 1.1, 2.0 with 1.0 running. Completing 1.0 starts 1.1; rejecting 1.1
    // leaves 2.0, 1.1 and starts 2.0; that order is refused, leaving 1.1, 2.0, and 1.1 starts;
    // removing it starts 2.0 again.
    struct Turn {
        int code;          // the report on the running step
        const char* step;  // then the step started next
    } turns[] = {
        {JobCompletedCmd, "hostB.1.1"},
        {JobRejectedCmd, "hostB.2.0"},   // not taken: back to the end
        {0, "hostB.1.1"},                // the rejected step's turn again
        {JobRemovedCmd, "hostB.2.0"},
    };
    for (size_t i = 0; i < sizeof turns / sizeof turns[0]; i++) {
        const Turn& t = turns[i];
        SCOPED_TRACE(t.step);
        // A code of 0 sends no report, since the daemon's refusal alone frees the machine.
        // Otherwise the report names the step started last, the one now running.
        if (t.code != 0) leave(t.code, seen.back().step);
        // One start came before the loop, so turn 0 expects 2 start orders in all and turn 3
        // expects 5.
        seen = starts(i + 2);
        ASSERT_EQ(i + 2, seen.size());
        EXPECT_EQ(t.step, seen.back().step);
    }
    LogWatch journal(managers.journalPath());
    // The program journals a start order only after its answer has come, so the daemon can know of
    // the fifth order before its line is there. Exactly one line holds the answer 0, that of the
    // third order.
    EXPECT_TRUE(waitUntil([&] { return journal.count("start code=3 ") == 5; }, 10000)) << journal.text();
    EXPECT_EQ(1, journal.count(" words=00000000")) << journal.text();
    EXPECT_EQ(0, managers.stop());
}

TEST_F(FakeManagersTest, EndsWithStatusZeroOnSigtermOrSigint) {
    ASSERT_TRUE(tree.ok());
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildPrograms programs;
        // One output file per signal, so the second run cannot take the first run's ready line for
        // its own.
        std::string out = tree.path("out." + std::to_string(sig));
        pid_t fake = programs.start({QV_FAKE_MANAGERS, "--address", block.addressOf("hostA"), "--journal",
                                     tree.path("journal"), "--negotiator-port", "0", "--collector-port", "0",
                                     "--resource-manager-port", "0"},
                                    ProgramOptions{out, "", {}});
        ASSERT_GT(fake, 0);
        // A signal sent before the program is ready could end it by the default action, and the
        // exit status would not be 0.
        ASSERT_TRUE(LogWatch(out).waitForLine("FAKE_MANAGERS ready negotiator="));
        ASSERT_TRUE(programs.signal(fake, sig));
        EXPECT_EQ(0, programs.wait(fake, 10000));
    }
}

// A port already taken ends it with 1 and a line naming the port.
TEST_F(FakeManagersTest, APortInUseIsNamed) {
    ASSERT_TRUE(tree.ok());
    FakePeer squatter(block, "hostA");
    // Holds the collector's default port on the managers' own address, so the program's listen
    // there fails.
    ASSERT_TRUE(squatter.listen(9612));
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    EXPECT_FALSE(managers.start({}, nullptr, 5000));
    // The program has ended by itself; stop still reports its exit status.
    EXPECT_EQ(1, managers.stop());
    EXPECT_EQ(1, LogWatch(managers.outputPath()).count("cannot listen on " + block.addressOf("hostA") +
                                                       " port 9612 (collector)"));
}

TEST_F(FakeManagersTest, RefusesABadCommandLine) {
    ASSERT_TRUE(tree.ok());
    std::string address = block.addressOf("hostA"), journal = tree.path("journal");
    // Each line has one fault: a missing option or value, an unknown option, kind or reply, a
    // malformed number, or one out of range. 0x1ffffffff needs 33 bits, and 70000 and 0x10000
    // (65536) are above the highest port, 65535.
    const std::vector<std::vector<std::string>> lines = {
        {"--journal", journal},
        {"--address", address},
        {"--address", address, "--journal"},
        {"--address", address, "--journal", journal, "--reply", "master:22=none"},
        {"--address", address, "--journal", journal, "--reply", "resmgr:22=int:"},
        {"--address", address, "--journal", journal, "--reply", "resmgr:x=none"},
        {"--address", address, "--journal", journal, "--reply", "resmgr:22=later"},
        {"--address", address, "--journal", journal, "--key-base", "12x"},
        {"--address", address, "--journal", journal, "--key-base", "0x1ffffffff"},
        {"--address", address, "--journal", journal, "--negotiator-port", "70000"},
        {"--address", address, "--journal", journal, "--listen"},
        {"--address", address, "--journal", journal, "--schedd-port", "0x10000"},
    };
    for (const auto& line : lines) {
        std::vector<std::string> argv = {QV_FAKE_MANAGERS};
        argv.insert(argv.end(), line.begin(), line.end());
        ChildPrograms programs;
        pid_t fake = programs.start(argv, ProgramOptions{"", tree.path("errors"), {}});
        ASSERT_GT(fake, 0);
        // Status 2 sets a bad command line apart from a port in use, which ends with 1.
        EXPECT_EQ(2, programs.wait(fake, 10000)) << line.back();
        // The errors path is the same for each line, so a count of 1 relies on each start
        // beginning the file anew.
        EXPECT_EQ(1, LogWatch(tree.path("errors")).count("Usage: qv_fake_managers")) << line.back();
    }
}

}  // namespace
