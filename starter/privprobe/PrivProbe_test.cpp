// The probe as a step's owner would run it (nobody, on a scratch tree), and
// its retries in this process with the test's Env, which moves the clock
// instead of sleeping.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildPrograms.h"
#include "PrivProbe.h"
#include "support/ScratchDir.h"
#include "support/TestEnv.h"

using qvharness::ChildPrograms;
using qvharness::ProgramOptions;

namespace {

// The same number setpriv is given below, so the probe owns w/ but not locked/.
const uid_t NOBODY = 65534;

std::string contents(const std::string& path) { return ScratchDir::readText(path); }

// A regular file of size zero shows that the probe created it and wrote nothing.
bool emptyFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// dir (root's, 0755): in (readable), w/ (nobody's), locked/ (root's, 0755).
class ProbeTree {
public:
    // Giving w/ to another user needs root, so the tree is built for a test that runs as root.
    ProbeTree() : dir(scratch.root()) {
        // Set explicitly, since the owner of w/ must be able to search this directory to reach
        // anything below it.
        chmod(dir.c_str(), 0755);
        std::ofstream(dir + "/in") << "input";
        chmod((dir + "/in").c_str(), 0644);
        mkdir((dir + "/w").c_str(), 0755);
        EXPECT_EQ(0, chown((dir + "/w").c_str(), NOBODY, NOBODY));
        mkdir((dir + "/locked").c_str(), 0755);
    }
    // Declared before dir, because members are initialised in this order and dir is taken from
    // scratch.
    ScratchDir scratch;
    std::string dir;
};

// Each row runs the real program as the unprivileged user and checks its exit code, its standard
// error and the files it leaves. The codes are the low byte of the probe's results: -1 is seen as
// 255, -2 as 254 and -3 as 253.
TEST(PrivProbe, ItsExitNamesTheFirstFileTheOwnerCannotOpen) {
    ProbeTree tree;
    const std::string& d = tree.dir;
    // Already longer than 4095 before the directory is put in front, so the length check refuses
    // it without an open.
    std::string long_name(5000, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        // Empty means that nothing at all may be written there; otherwise the text need only occur
        // somewhere in it.
        std::string error;                // on standard error
        std::vector<std::string> created;  // empty files afterwards
    } cases[] = {
        {"relative names", {d, "in", "w/out", "w/err"}, 0, "", {d + "/w/out", d + "/w/err"}},
        {"absolute names", {"/nonexistent", d + "/in", d + "/w/o2", d + "/w/e2"}, 0, "", {d + "/w/o2", d + "/w/e2"}},
        {"missing input", {d, "missing", "w/o3", "w/e3"}, 255, d + "/missing: No such file or directory (2)\n", {}},
        {"output folder not writable", {d, "in", "locked/out", "w/e4"}, 254, d + "/locked/out: Permission denied (13)", {}},
        {"error folder not writable", {d, "in", "w/o5", "locked/err"}, 253, d + "/locked/err: Permission denied (13)",
         {d + "/w/o5"}},
        {"an output named -vout is probed", {d, "in", "-vout", "w/e6"}, 254, d + "/-vout: Permission denied (13)", {}},
        {"a path past 4095 characters", {d, long_name, "w/o7", "w/e7"}, 255, "File name too long (36)", {}},
        {"two arguments", {d, "in"}, 2, "Usage: privprobe", {}},
        {"-v alone", {"-v"}, 0, "", {}},
    };
    ChildPrograms programs;
    // Numbers the capture files, so that no case reads the output of another.
    int run = 0;
    for (const Case& c : cases) {
        ProgramOptions options;
        options.output = d + "/stdout." + std::to_string(run);
        options.errors = d + "/stderr." + std::to_string(run++);
        // setpriv changes the user and group and drops the supplementary groups before it runs the
        // probe. Run as root, the probe would not be refused in locked/.
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         QV_PRIVPROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        pid_t pid = programs.start(argv, options);
        ASSERT_GT(pid, 0) << c.what;
        EXPECT_EQ(c.code, programs.wait(pid, 20000)) << c.what << "\n" << contents(options.errors);
        std::string errors = contents(options.errors);
        if (c.error.empty()) {
            EXPECT_EQ("", errors) << c.what;
        } else {
            EXPECT_NE(std::string::npos, errors.find(c.error)) << c.what << ": " << errors;
        }
        for (const std::string& file : c.created) EXPECT_TRUE(emptyFile(file)) << c.what << ": " << file;
        // Only the row with the lone -v has one argument; its banner must begin with the program's
        // name.
        if (c.args.size() == 1) {
            EXPECT_EQ(0u, contents(options.output).find("privprobe ")) << contents(options.output);
        }
    }
    EXPECT_NE(0, access((d + "/w/e5").c_str(), F_OK)) << "files after the first failure are not tried";
}

// Runs the probe's program on a thread of its own, moving the test's clock
// one second at each pause it makes, `pauses` times.
int probeWithPauses(TestEnv& env, std::vector<std::string> args, int pauses) {
    std::vector<char*> argv;
    // Inserted before the pointers are taken, because the insertion may move the strings they
    // would point to.
    args.insert(args.begin(), "privprobe");
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int code = 1000;
    std::thread probe([&] { code = privprobe::run((int)args.size(), argv.data()); });
    for (int n = 1; n <= pauses; n++) {
        // Waits until the probe has asked for its nth pause, so each step of the clock answers one
        // pause.
        if (!env.waitForCalls("sleep", n, 10000)) break;
        env.advance(1000);
    }
    // The thread writes code and reads args and argv by reference, so it must end before they are
    // read or go away.
    probe.join();
    return code;
}

// Counts the journal's opens of exactly this path, failed ones included.
int opensOf(TestEnv& env, const std::string& path) {
    std::vector<std::string> opens = env.journal().whats("open");
    return (int)std::count(opens.begin(), opens.end(), path);
}

// Three runs, each with an Env of its own so that counts and injected failures start afresh: an
// error that stays, one that clears after two attempts, and one that is not retried.
TEST(PrivProbe, PassingErrorsAreTriedThirtyTimesOneSecondApart) {
    ProbeTree tree;
    const std::string out = tree.dir + "/w/out";
    {
        TestEnv env;
        // Only the output path fails, so the input still opens at its first attempt.
        env.fileCalls().failCall("open", out, EIO);
        // Calls run directly, so the result is -2 and not the 254 an exit status would show.
        EXPECT_EQ(-2, probeWithPauses(env, {tree.dir, "in", "w/out", "w/err"}, 30));
        EXPECT_EQ(30, opensOf(env, out)) << env.journal().text();
        std::vector<std::string> sleeps = env.journal().whats("sleep");
        EXPECT_EQ(30u, sleeps.size());
        EXPECT_EQ(30, (int)std::count(sleeps.begin(), sleeps.end(), "1000"));
        EXPECT_EQ(1, opensOf(env, tree.dir + "/in")) << "the input opened at once";
    }
    {
        TestEnv env;
        env.fileCalls().failCall("open", out, EINTR);
        // Driven by hand instead of through probeWithPauses, because the failure has to be lifted
        // between two pauses.
        std::vector<std::string> args = {"privprobe", tree.dir, "in", "w/out", "w/err"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        int code = 1000;
        std::thread probe([&] { code = privprobe::run(5, argv.data()); });
        ASSERT_TRUE(env.waitForCalls("sleep", 1, 10000));
        env.advance(1000);
        ASSERT_TRUE(env.waitForCalls("sleep", 2, 10000));
        // Error 0 lifts the failure while the probe is still in its second pause. Doing it before
        // the clock moves makes the third open succeed: two failures and one success give 3 opens
        // and 2 pauses.
        env.fileCalls().failCall("open", out, 0);
        env.advance(1000);
        probe.join();
        EXPECT_EQ(0, code);
        EXPECT_EQ(3, opensOf(env, out)) << env.journal().text();
        EXPECT_EQ(2, env.journal().count("sleep"));
    }
    {
        TestEnv env;
        env.fileCalls().failCall("open", out, EACCES);
        // No pauses are expected, so the helper does not touch the clock and just waits for the
        // probe to end.
        EXPECT_EQ(-2, probeWithPauses(env, {tree.dir, "in", "w/out", "w/err"}, 0));
        EXPECT_EQ(1, opensOf(env, out)) << "another error ends the attempts";
        EXPECT_EQ(0, env.journal().count("sleep"));
    }
}

}  // namespace
