// The fake start daemon's starter lines: what they ask for, and the lines
// it refuses (the script in force then stays).
#include <gtest/gtest.h>
#include <signal.h>

#include "FakeStartdScript.h"

using fakestartd::Script;
using fakestartd::StarterAction;
using fakestartd::StarterReply;

namespace {

// Parses one script holding the different kinds of starter line and checks the fields each one
// fills, then feeds the faulty lines one at a time. The times ascend because startStarterSide
// sleeps until each action's time in list order.
TEST(FakeStarterScriptTest, LinesAndFaults) {
    Script s;
    std::string error;
    ASSERT_TRUE(fakestartd::parseScript("starter unix off\n"
                                        "starter reply 63 ack 7\n"
                                        "starter reply 117 hangup\n"
                                        "starter run 0 args=-s,hostA.1.0\n"
                                        "starter signal 100 TERM\n"
                                        "starter signal 200 SIGTSTP\n"
                                        "starter order 300 64 i32=5 str=hostA.1.0\n"
                                        "starter run 400 job=/j level=3\n"
                                        "starter send128 500 job=/k short\n"
                                        "starter pass 600 241 data=a,0 fds=2 as=nobody\n"
                                        "starter pass 700 77 cut=2\n"
                                        "starter follow start hostA.2.*\n",
                                        s, error))
        << error;
    EXPECT_TRUE(s.starter.unix_off);
    EXPECT_EQ(StarterReply::ACK, s.starter.reply(63).kind);
    EXPECT_EQ(7, s.starter.reply(63).ack);
    EXPECT_EQ(StarterReply::HANGUP, s.starter.reply(117).kind);
    EXPECT_EQ(StarterReply::NONE, s.starter.reply(129).kind) << "the offer is not answered";
    // Of the twelve lines the unix, follow and two reply lines add no action, which leaves eight:
    // run, two signals, order, run, send128 and two passes, at indexes 0 to 7. The assert stops
    // the test before an index could run past the end.
    ASSERT_EQ(8u, s.starter.actions.size());
    EXPECT_EQ("/j", s.starter.actions[4].job);
    EXPECT_EQ(3, s.starter.actions[4].level);
    EXPECT_EQ(StarterAction::SEND128, s.starter.actions[5].kind);
    EXPECT_EQ(-1, s.starter.actions[5].level) << "no level sent reads as none";
    EXPECT_TRUE(s.starter.actions[5].cut_short);
    EXPECT_FALSE(s.starter.actions[4].cut_short);
    EXPECT_EQ((std::vector<std::string>{"-s", "hostA.1.0"}), s.starter.actions[0].args);
    // A signal is accepted with or without its SIG prefix.
    EXPECT_EQ(SIGTERM, s.starter.actions[1].sig);
    EXPECT_EQ(SIGTSTP, s.starter.actions[2].sig);
    const StarterAction& order = s.starter.actions[3];
    EXPECT_EQ(300, order.at_ms);
    EXPECT_EQ(64, order.code);
    // Items keep the order of the line, since orderStarter codes the body in that order.
    ASSERT_EQ(2u, order.items.size());
    EXPECT_EQ('i', order.items[0].first);
    EXPECT_EQ("hostA.1.0", order.items[1].second);
    const StarterAction& pass = s.starter.actions[6];
    EXPECT_EQ(StarterAction::PASS, pass.kind);
    EXPECT_EQ(241, pass.word);
    // A letter stands for its character code, so a is 97 and not hexadecimal 10.
    EXPECT_EQ((std::vector<unsigned char>{'a', 0}), pass.data);
    EXPECT_EQ(2, pass.fds);
    EXPECT_EQ("nobody", pass.as_user);
    // Not the same as 0: passToLast sends the message only when cut is negative, and with 0 it
    // sends no byte of the word either.
    EXPECT_EQ(-1, pass.cut) << "the whole word and the message";
    const StarterAction& cut = s.starter.actions[7];
    EXPECT_EQ((std::vector<unsigned char>{0, 0}), cut.data) << "the check data by default";
    EXPECT_EQ(1, cut.fds);
    EXPECT_EQ(2, cut.cut);
    EXPECT_TRUE(s.starter.follows("hostA.2.0"));
    EXPECT_FALSE(s.starter.follows("hostA.1.0")) << "only the steps of its pattern";

    // Several lines are one past a bound: fds=3 where passToLast has room for two pairs, data=256
    // for a byte, cut=5 for a four-byte word. i32=x has to fail here, because orderStarter
    // converts the text with std::stoi, which throws on it.
    for (const char* bad : {"starter reply 63 ack\n", "starter reply x hangup\n", "starter unix on\n",
                            "starter run soon\n", "starter run 0 -s\n", "starter signal 0 NOSUCH\n",
                            "starter order 0 64 i32=x\n", "starter order 0 64 word\n", "starter wait 0\n",
                            "starter send128 0\n", "starter send128 0 job=/j level=x\n", "starter run 0 short\n",
                            "starter pass 0\n", "starter pass 0 241 fds=3\n", "starter pass 0 241 data=256\n",
                            "starter pass 0 241 cut=5\n", "starter pass 0 241 as=\n",
                            "starter follow start\n", "starter follow vacate *\n", "starter follow start a b\n"}) {
        // A fresh script for each line, so that no result depends on the line before.
        Script refused;
        EXPECT_FALSE(fakestartd::parseScript(bad, refused, error)) << bad;
    }
}

}  // namespace
