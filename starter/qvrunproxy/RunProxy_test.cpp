// qvrunproxy as root against a fake starter: a FakePeer listening at the
// step's socket in the test configuration's communication folder, answering
// the environment query with an owner and FOO=bar. Its command string and
// its debug log opener are checked in this process.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "CommandRun.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "RunProxy.h"
#include "SendersByUser.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/StringArray.h"
#include "support/PrivateIpc.h"
#include "support/ScratchDir.h"

using namespace qvharness;

namespace {

// An owner whose login shell runs commands (nobody's does not).
const char* const OWNER = "postgres";

// Encodes the name first and the strings second, the order in which do_command decodes them, and
// then ends the record. The lambda captures by value, so the reply does not depend on the caller's
// arguments staying alive.
FakePeer::Reply environmentReply(const std::string& user, std::vector<std::string> entries) {
    return FakePeer::Reply::custom([=](QvStream& stream, const Received&) {
        string name(user.c_str());
        std::vector<string> sent;
        for (const std::string& e : entries) sent.push_back(string(e.c_str()));
        return stream.route(name) && xdr_stringarray(stream, sent) && stream.endofrecord(TRUE);
    });
}

struct Outcome {
    int status;
    std::string out, err, log;
};

// Runs the real program against a configuration and a socket folder made for each test. listen
// puts the fake starter at a step's socket, run starts the program and collects its exit status,
// output and debug log, and queries tells how many requests reached the starter.
class RunProxyTest : public ::testing::Test {
protected:
    RunProxyTest()
        : block(LoopbackBlock::currentTestName()),
          tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 2),
          segments(block, config) {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        char folder[] = "/tmp/qvcomm.XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so comm can be taken from folder
        // afterwards.
        ASSERT_NE(nullptr, mkdtemp(folder));
        comm = folder;
        config.set("COMM", comm);
        // A query nobody answers is tried four times, so these delays count several times in a
        // single run.
        config.set("QUEUE_RETRY_DELAY", "10");
        config.set("QUEUE_RETRY_MAX_DELAY", "20");
        std::string why;
        // Publishing comes after the last config.set, since a later setting would not be in what
        // the started programs are given.
        ASSERT_TRUE(segments.publish(&why)) << why;
    }
    void TearDown() override {
        // The starter stops before its socket is unlinked, and both socket names the tests use go
        // before rmdir, which removes only an empty folder.
        starter.stop();
        unlink(socketOf("42").c_str());
        unlink(socketOf("").c_str());
        if (!comm.empty()) rmdir(comm.c_str());
    }
    std::string socketOf(const std::string& step) const { return comm + "/." + step + "_child_sun"; }
    bool listen(const std::string& step) {
        // The reply is registered before the socket opens, so the first query already finds it.
        starter.answer(QueryUserEnvCmd, environmentReply(OWNER, {"FOO=bar", "PATH=/usr/bin:/bin"}));
        return starter.listenUnix(socketOf(step));
    }
    Outcome run(const std::vector<std::string>& args, bool debug = false) {
        std::vector<std::string> argv = {QV_RUNPROXY};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions options;
        // The counter gives each run in a test its own output files.
        std::string stem = tree.root() + "/run." + std::to_string(++runs);
        options.output = stem + ".out";
        options.errors = stem + ".err";
        options.environment = commandEnvironment(segments, "hostB", Catalogs::FOUND);
        if (debug) options.environment.push_back("QV_COMMAND_DEBUG=1");
        Outcome r;
        pid_t pid = programs.start(argv, options);
        // A program that could not be started yields -1, which none of the expected exit codes
        // equals.
        r.status = pid > 0 ? programs.wait(pid, 30000) : -1;
        r.out = ScratchDir::readText(options.output);
        r.err = ScratchDir::readText(options.errors);
        // The program names its debug log after its own pid, and exec keeps the pid, so the
        // child's pid is enough to find the file. It lies outside the test tree and is therefore
        // removed here.
        std::string log = "/tmp/qvrunproxy." + std::to_string(pid);
        r.log = ScratchDir::readText(log);
        unlink(log.c_str());
        return r;
    }
    int queries() {
        int n = 0;
        for (const Received& r : starter.journal()) n += r.code == QueryUserEnvCmd;
        return n;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    // Members are initialised in the order of declaration: config needs block and tree, and
    // segments needs block and config, so these lines must keep their order.
    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    ChildPrograms programs;
    FakePeer starter{"hostB", "127.0.0.1"};
    std::string comm;
    int runs = 0;
};

// The uid printed by id shows whose identity the command has, and FOO shows whose environment. The
// first command goes through the shell's PATH lookup, the second is absolute and takes the exec
// form.
TEST_F(RunProxyTest, TheCommandRunsAsTheStepsOwnerInTheStepsEnvironment) {
    struct passwd* owner = getpwnam(OWNER);
    if (owner == nullptr) GTEST_SKIP() << "no " << OWNER << " account";
    ASSERT_TRUE(listen("42"));
    Outcome id = run({"-s", "42", "id", "-u"});
    EXPECT_EQ(0, id.status) << id.err;
    EXPECT_EQ(std::to_string(owner->pw_uid) + "\n", id.out) << id.err;
    Outcome env = run({"-s", "42", "/usr/bin/env"});
    EXPECT_EQ(0, env.status) << env.err;
    EXPECT_NE(std::string::npos, env.out.find("FOO=bar\n")) << env.out;
    // One query for each of the two runs so far: an answered request is not repeated.
    EXPECT_EQ(2, queries());
    std::vector<Received> asked = starter.journal();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].body.empty()) << "the request has no body";

    Outcome debug = run({"-s", "42", "date"}, true);
    EXPECT_EQ(0, debug.status) << debug.err;
    // Index 0 is the shell and index 1 is "-c", so the command line is at index 2.
    EXPECT_NE(std::string::npos, debug.log.find("arguments[2]=date ")) << debug.log;
}

// The rows fail at successive points: the argument count, the option parsing and the query itself.
// The last part has a listener in place, but one owned by an ordinary user.
TEST_F(RunProxyTest, WithoutAnAnswerFromRootOrTheAdministratorNothingRuns) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;  // on standard error
    } cases[] = {
        {"the version", {"-v"}, 0, ""},
        {"one argument", {"-s"}, 1, "Not enough arguments specified.  Cannot continue!"},
        {"a step id with a slash", {"-s", "a/b", "date"}, 255, "Error processing arguments.  Cannot continue!"},
        {"an unknown option", {"-x", "-s", "42", "date"}, 255, "Error processing arguments."},
        {"no listener", {"-s", "43", "date"}, 255, "Failed to fetch job step environment variables to run \"date \"."},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.err;
        // An empty expected text is found in any output, so the version row checks the exit status
        // alone.
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.what << "\n" << r.err;
    }
    Outcome none = run({"-s", "43", "date"}, true);
    EXPECT_EQ(255, none.status);
    // With retryMax at 3 there are three retry messages and one that gives up. The two spaces
    // before "Giving up." come from the end of the counted text and from the format around it.
    EXPECT_EQ(4u, count(none.log, "Tranaction failed")) << none.log;
    EXPECT_EQ(1u, count(none.log, "Tranaction failed 4 times.  Giving up.")) << none.log;

    // A listener of an ordinary user at the step's path is not asked.
    ASSERT_EQ(0, chmod(comm.c_str(), 0777));
    runAs(ORDINARY_USER, [&] { ASSERT_TRUE(listen("42")); });
    Outcome user = run({"-s", "42", "date"});
    EXPECT_EQ(255, user.status) << user.err;
    EXPECT_NE(std::string::npos, user.err.find("runs as uid 65534, which this queue does not take.")) << user.err;
    // The refused listener received no query at all, so the uid is judged before the request goes
    // out.
    EXPECT_EQ(0, queries());
}

// An empty value leaves the step id empty and getopt then stops at "true", so the path ends in
// "/._child_sun" and the run goes on normally.
TEST_F(RunProxyTest, AnEmptyStepIdNamesTheDotSocket) {
    if (getpwnam(OWNER) == nullptr) GTEST_SKIP() << "no " << OWNER << " account";
    ASSERT_TRUE(listen(""));
    Outcome r = run({"-s", "", "true"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1, queries());
}

// The inputs keep the trailing space that run leaves after the last word. The empty line must stay
// empty, because run then starts the shell without "-c".
TEST(RunProxyCommand, AnAbsoluteCommandIsExecutedByTheShell) {
    struct Case {
        const char* command;
        const char* line;
    } cases[] = {
        {"date ", "date "},
        {"/bin/ls -l ", "exec /bin/ls -l "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.line, runproxy::commandString(string(c.command)).c_str()) << c.command;
}

// Each refused row breaks a different condition: the symbolic link already fails at open, the
// second file has another owner, and the hard link has a link count of 2. Giving a file away with
// chown needs root.
TEST(RunProxyDebugLog, OnlyAPlainFileOfTheCallerWithOneLinkIsWritten) {
    ScratchDir dir;
    std::string target = dir.write("target", "");
    std::string linked = dir.path("linked");
    ASSERT_EQ(0, symlink(target.c_str(), linked.c_str()));
    std::string others = dir.write("others", "");
    ASSERT_EQ(0, chown(others.c_str(), 65534, 65534));
    std::string hard = dir.path("hard");
    ASSERT_EQ(0, link(target.c_str(), hard.c_str()));
    struct Case {
        const char* what;
        std::string path;
        bool kept;
    } cases[] = {
        {"a new file", dir.path("new"), true},
        {"a symbolic link", linked, false},
        {"another user's file", others, false},
        {"a hard link", hard, false},
    };
    for (const Case& c : cases) {
        string why;
        FILE* file = runproxy::openDebugLog(string(c.path.c_str()), why);
        EXPECT_EQ(c.kept, file != nullptr) << c.what << ": " << why.c_str();
        if (file != nullptr) {
            struct stat st;
            ASSERT_EQ(0, fstat(fileno(file), &st));
            // The mask drops the file type bits from st_mode and leaves the permissions to
            // compare.
            EXPECT_EQ(0600u, st.st_mode & 07777) << c.what;
            fclose(file);
        } else {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
    EXPECT_EQ("", ScratchDir::readText(target)) << "nothing written through the links";
}

}  // namespace
