// TimedChild in a process without a signal thread, where the waiting thread
// reaps its child itself: input, output, exit status, the deadline, and a
// child that leaves a process behind.
#include <gtest/gtest.h>

#include <string>

#include "util/TimedChild.h"
#include "thread/SignalThread.h"

namespace {

struct ChildRun {
    int rc;
    std::string output;
    std::string why;
};

ChildRun run(const char* script, const string& input = string(), int seconds = 30) {
    const char* argv[] = {"sh", "-c", script, nullptr};
    string output, why;
    int rc = TimedChild::run("/bin/sh", argv, input, seconds, output, why);
    return {rc, output.c_str(), why.c_str()};
}

TEST(TimedChildTest, ResultsOfAChild) {
    ASSERT_FALSE(SignalThread::running());
    struct Case {
        const char* script;
        int rc;
        const char* output;
        const char* why;
    };
    const Case cases[] = {
        {"cat", 0, "hello\nworld\n", ""},
        {"echo out; echo err >&2", 0, "out\nerr\n", ""},
        {"exit 3", -1, "", "exited with status 3"},
        {"kill -TERM $$", -1, "", "was killed by signal 15"},
    };
    for (const Case& c : cases) {
        ChildRun r = run(c.script, "hello\nworld\n");
        EXPECT_EQ(c.rc, r.rc) << c.script;
        EXPECT_EQ(c.output, r.output) << c.script;
        EXPECT_EQ(c.why, r.why) << c.script;
    }
}

TEST(TimedChildTest, AProgramThatCannotBeExecuted) {
    const char* argv[] = {"missing", nullptr};
    string output, why;
    EXPECT_EQ(-1, TimedChild::run("/nonexistent/program", argv, string(), 30, output, why));
    EXPECT_STREQ("exited with status 127", why.c_str());
    EXPECT_NE(-1, output.find("Unable to execute /nonexistent/program"));
}

TEST(TimedChildTest, AChildThatHangsIsKilledAtTheDeadline) {
    ChildRun r = run("exec sleep 60", string(), 1);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("did not end within 1 seconds and was killed", r.why);
}

TEST(TimedChildTest, InputTheChildNeverReads) {
    // Far more than a socket buffer; the child leaves without reading it.
    std::string big(4 << 20, 'x');
    ChildRun r = run("exit 0", string(big.c_str()));
    EXPECT_EQ(0, r.rc) << r.why;
}

TEST(TimedChildTest, OutputIsKeptUpToItsLimit) {
    ChildRun r = run("head -c 100000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(0, r.rc) << r.why;
    EXPECT_EQ(static_cast<size_t>(TimedChild::OUTPUT_KEPT), r.output.size());
}

TEST(TimedChildTest, AProcessLeftBehindDoesNotHoldTheCaller) {
    // The background sleep keeps the output pipe open; the child's end is
    // what counts.
    ChildRun r = run("sleep 5 & echo started", string(), 3);
    EXPECT_EQ(0, r.rc) << r.why;
    EXPECT_EQ("started\n", r.output);
}

}  // namespace
