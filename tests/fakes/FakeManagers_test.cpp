// qv_fake_managers driven by the fake peer as a daemon would drive it: its
// default replies and each kind of override, the journal read back, its
// command line refusals and its end on a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "FakeManagers.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestTree.h"
#include "support/WaitUntil.h"

using namespace qvharness;

namespace {

// Answered with 4242 on every port of every case: sent after the code under
// test on the same connection, it shows that nothing else was written.
const int PROBE = 999;
const int PROBE_ANSWER = 4242;

class FakeManagersTest : public ::testing::Test {
protected:
    FakeManagersTest()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()) {
        block.addHost("hostA");  // the managers
        block.addHost("hostB");  // the daemon they serve
    }

    int portOf(const FakeManagers& managers, const std::string& kind) {
        if (kind == "negotiator") return managers.negotiatorPort();
        if (kind == "collector") return managers.collectorPort();
        return managers.resourceManagerPort();
    }

    LoopbackBlock block;
    TestTree tree;
};

struct ReplyCase {
    const char* name;
    std::vector<std::string> options;
    const char* kind;
    int code;
    enum Outcome { NONE, HANGUP, INT } outcome;
    int value;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class FakeManagersReplyTest : public FakeManagersTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FakeManagersReplyTest, AnswersAsScripted) {
    const ReplyCase& c = GetParam();
    ASSERT_TRUE(tree.ok());
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    std::vector<std::string> options = c.options;
    for (const char* kind : {"negotiator", "collector", "resmgr"}) {
        options.push_back("--reply");
        options.push_back(std::string(kind) + ":" + std::to_string(PROBE) + "=int:" +
                          std::to_string(PROBE_ANSWER));
    }
    std::string why;
    ASSERT_TRUE(managers.start(options, &why)) << why;
    EXPECT_EQ(9614, managers.negotiatorPort());
    EXPECT_EQ(9612, managers.collectorPort());
    EXPECT_EQ(9618, managers.resourceManagerPort());

    FakePeer daemon(block, "hostB");
    ASSERT_TRUE(daemon.connect(managers.address(), portOf(managers, c.kind)));
    ASSERT_TRUE(daemon.send(c.code));
    switch (c.outcome) {
        case ReplyCase::HANGUP:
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
    EXPECT_TRUE(managers.waitForEntry(c.kind, c.code));
    EXPECT_EQ(0, managers.stop());
}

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
    Header toResmgr;
    toResmgr.destination = QV_XactResd;
    ASSERT_TRUE(daemon.send(22, Body().i32(5).i32(-1), toResmgr));
    EXPECT_EQ(0x10000, daemon.ack());
    ASSERT_TRUE(daemon.send(24, Body(), toResmgr));
    ASSERT_TRUE(daemon.sendEndOfTransmission());
    ASSERT_TRUE(managers.waitForEntry("resmgr", 24));
    FakePeer hostile(block, "hostB");
    ASSERT_TRUE(hostile.connect(managers.address(), managers.collectorPort()));
    // Route word, version, then a host name claiming 4096 bytes.
    ASSERT_TRUE(hostile.sendRaw({0x80, 0, 0, 12, 0, 0, 0, 3, 0, 0, 0, 230, 0, 0, 0x10, 0}));
    EXPECT_TRUE(hostile.closedByPeer());
    ASSERT_TRUE(waitUntil([&] { return managers.entries().size() == 3; }, 5000));

    std::vector<FakeManagersEntry> entries = managers.entries();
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
    EXPECT_GT(reset->credential_bytes, 0u);
    EXPECT_EQ((std::vector<unsigned>{5, 0xffffffffu}), reset->words);
    EXPECT_EQ(24, shutdown->code);
    EXPECT_EQ(0u, shutdown->credential_bytes);
    EXPECT_TRUE(shutdown->words.empty());
    EXPECT_EQ("collector", refused->kind);
    EXPECT_TRUE(refused->malformed);

    LogWatch journal(managers.journalPath());
    EXPECT_EQ(1, journal.count("resmgr code=22 origin=2 destination=12 version=230 host=hostB credential="));
    EXPECT_EQ(1, journal.count(" words=00000005,ffffffff"));
    EXPECT_EQ(1, journal.count("resmgr code=24 origin=2 destination=12 version=230 host=hostB credential=0 words="));
    EXPECT_EQ(1, journal.count("collector malformed"));
    EXPECT_EQ(0, managers.stop());
}

TEST_F(FakeManagersTest, EndsWithStatusZeroOnSigtermOrSigint) {
    ASSERT_TRUE(tree.ok());
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildPrograms programs;
        std::string out = tree.path("out." + std::to_string(sig));
        pid_t fake = programs.start({QV_FAKE_MANAGERS, "--address", block.addressOf("hostA"), "--journal",
                                     tree.path("journal"), "--negotiator-port", "0", "--collector-port", "0",
                                     "--resource-manager-port", "0"},
                                    ProgramOptions{out, "", {}});
        ASSERT_GT(fake, 0);
        ASSERT_TRUE(LogWatch(out).waitForLine("FAKE_MANAGERS ready negotiator="));
        ASSERT_TRUE(programs.signal(fake, sig));
        EXPECT_EQ(0, programs.wait(fake, 10000));
    }
}

// A port already taken ends it with 1 and a line naming the port.
TEST_F(FakeManagersTest, APortInUseIsNamed) {
    ASSERT_TRUE(tree.ok());
    FakePeer squatter(block, "hostA");
    ASSERT_TRUE(squatter.listen(9612));
    FakeManagers managers(QV_FAKE_MANAGERS, block, "hostA", tree.root());
    EXPECT_FALSE(managers.start({}, nullptr, 5000));
    EXPECT_EQ(1, managers.stop());
    EXPECT_EQ(1, LogWatch(managers.outputPath()).count("cannot listen on " + block.addressOf("hostA") +
                                                       " port 9612 (collector)"));
}

TEST_F(FakeManagersTest, RefusesABadCommandLine) {
    ASSERT_TRUE(tree.ok());
    std::string address = block.addressOf("hostA"), journal = tree.path("journal");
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
    };
    for (const auto& line : lines) {
        std::vector<std::string> argv = {QV_FAKE_MANAGERS};
        argv.insert(argv.end(), line.begin(), line.end());
        ChildPrograms programs;
        pid_t fake = programs.start(argv, ProgramOptions{"", tree.path("errors"), {}});
        ASSERT_GT(fake, 0);
        EXPECT_EQ(2, programs.wait(fake, 10000)) << line.back();
        EXPECT_EQ(1, LogWatch(tree.path("errors")).count("Usage: qv_fake_managers")) << line.back();
    }
}

}  // namespace
