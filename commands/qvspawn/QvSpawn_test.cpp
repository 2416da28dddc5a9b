// qvspawn under its three names (and another) as a step's program on
// hostA, against the fake start daemon of hostB playing the step's starter
// by script: the host found among a remote shell's words, the command
// journaled, the failure codes printed, the task's output copied byte for
// byte, the sshd's port printed, the refusals made before any request, the
// debug file made fresh, and a request of a user who does not own the step.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "CommandRun.h"
#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

// A command prefix that drops to user and group 65534 and clears the extra groups, then runs the
// words after it. The journal shows this user as nobody.
const char* const NOBODY[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
const size_t TASK_OUTPUT_BYTES = 256 * 1024;

// Output that is the same on every call, so the test can write it to a file and later compare
// against a new copy. The i / 7 term keeps it from repeating every 256 bytes: byte 0 is 0, but
// byte 256 is 36, so a lost or doubled block shows up. Zero bytes and newlines occur too, which a
// copy made by strings or lines would spoil.
std::string taskOutput() {
    std::string bytes;
    bytes.reserve(TASK_OUTPUT_BYTES);
    for (size_t i = 0; i < TASK_OUTPUT_BYTES; i++) bytes.push_back((char)((i * 131 + i / 7) & 0xff));
    return bytes;
}

// Sets up a three-host installation with a scripted start daemon on hostB, and offers helpers to
// run the program as a step on hostA. Each test gets a fixture of its own, so the journal holds
// just the requests that test made.
class QvSpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without root nothing below can be published, so the test is skipped and not failed.
        if (geteuid() != 0) GTEST_SKIP() << "the configurator publishes as root";
        ASSERT_TRUE(tree.ok());
        // The installation readable by the user who is not the step's owner.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        config.set("QUIVR_ADMIN", "root");
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        std::string big = tree.root() + "/task.out", small = tree.root() + "/small.out";
        ASSERT_TRUE(writeWhole(big, taskOutput()));
        ASSERT_TRUE(writeWhole(small, "the owner's task\n"));
        script = tree.root() + "/startd.script";
        journal = tree.log() + "/startd.journal";
        // Each step number stands for one behaviour of the starter: 1 sends the large output, 2
        // ends at once without any, 3 and 4 answer with failure codes, 5 is not found and 6
        // belongs to root. The test cases choose their outcome by step id alone. The file must be
        // complete before the daemon starts, as it is given the path then.
        ASSERT_TRUE(writeWhole(script, "spawn hostA.1.0 starter ack 1 code 0 output " + big +
                                           "\n"
                                           "spawn hostA.2.0 starter ack 0 code 0\n"
                                           "spawn hostA.3.0 starter ack 1 code -9\n"
                                           "spawn hostA.4.0 starter ack 1 code -7\n"
                                           "spawn hostA.5.0 notfound\n"
                                           "spawn hostA.6.0 owner root\n"
                                           "spawn hostA.6.0 starter ack 1 code 0 output " + small +
                                           "\n"
                                           "sshd hostA.1.0 answer 40123\n"
                                           "sshd hostA.5.0 answer -8\n"));
        pid_t startd = programs.start({QV_FAKE_STARTD, "--journal", journal, "--script", script},
                                      ProgramOptions{"", tree.log() + "/startd.err", {segments.environment("hostB")}});
        ASSERT_GT(startd, 0);
        // Without this wait the first run could reach hostB before the daemon listens and see a
        // communication error. On a timeout the daemon's own error output explains the failure.
        ASSERT_TRUE(waitForPort(block.addressOf("hostB"), 9611, 20000)) << readWhole(tree.log() + "/startd.err");
        tmp = tree.root() + "/tmp";
        ASSERT_EQ(0, mkdir(tmp.c_str(), 0777));
        // The umask can strip bits from the mode given to mkdir, so the mode is set again, now
        // with the sticky bit, as on a shared /tmp that every user may write to.
        ASSERT_EQ(0, chmod(tmp.c_str(), 01777));
    }

    // The program of `name` beside the built qvspawn (the other names are
    // links to it), or a link of that name in the test's tree.
    std::string program(const std::string& name) {
        // The name it is called by changes what the program does, so each name needs a path of its
        // own. For /x/qvspawn the part kept is /x/, giving /x/qvspawn.stdio.
        std::string built = QV_QVSPAWN;
        std::string beside = built.substr(0, built.rfind('/') + 1) + name;
        if (access(beside.c_str(), X_OK) == 0) return beside;
        std::string made = tree.root() + "/" + name;
        // A second run under the same name in one test finds the link already there; making it
        // again would fail.
        if (access(made.c_str(), F_OK) != 0) {
            EXPECT_EQ(0, symlink(built.c_str(), made.c_str()));
        }
        return made;
    }

    // `prefix` (a wrapper) then the program, with the step in the
    // environment unless it is empty.
    CommandOutcome run(const std::string& name, const std::vector<std::string>& args, const std::string& step,
                       const std::vector<std::string>& prefix = {}, const std::vector<std::string>& env = {}) {
        // The wrapper's words come first and the program's path follows them, so the wrapper
        // receives the program and its arguments as its own last arguments.
        std::vector<std::string> argv = prefix;
        argv.push_back(program(name));
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = commandEnvironment(segments, "hostA", Catalogs::FOUND);
        // An empty step leaves the variable out altogether, which is not the same as setting it to
        // an empty value.
        if (!step.empty()) environment.push_back("QUIVR_STEP_ID=" + step);
        environment.push_back("TMPDIR=" + tmp);
        environment.insert(environment.end(), env.begin(), env.end());
        return runCommand(argv, environment, tree.root());
    }

    std::string journalText() { return readWhole(journal); }

    // The debug files qvspawn made in the test's TMPDIR.
    std::vector<std::string> debugFiles() {
        // Picks names that begin with "qvspawn." and does not look at the file type, so a planted
        // link is listed as well. A directory that can't be opened gives an empty list.
        std::vector<std::string> names;
        DIR* dir = opendir(tmp.c_str());
        while (struct dirent* e = dir ? readdir(dir) : nullptr)
            if (std::string(e->d_name).rfind("qvspawn.", 0) == 0) names.push_back(tmp + "/" + e->d_name);
        if (dir != nullptr) closedir(dir);
        return names;
    }

    // The order matters: config is built from block and tree, and segments from block and config.
    // Destruction runs the other way, so programs goes first, while the installation and the tree
    // its children use still exist.
    LoopbackBlock block{LoopbackBlock::currentTestName()};
    TestTree tree{LoopbackBlock::currentTestName()};
    TestConfiguration config{block, tree.root(), 3};
    ConfigSegments segments{block, config};
    ChildPrograms programs;
    std::string script, journal, tmp;
};

// One run of the program and what must come of it: the exit status, the whole of standard output
// and the request that reached the start daemon.
struct SpawnCase {
    const char* what;
    const char* name;
    std::vector<std::string> args;
    const char* step;       // "" leaves QUIVR_STEP_ID unset
    int status;
    std::string out;        // all of standard output; "TASK" for the task's 256 KiB
    const char* journaled;  // a line's text, "" for no request at all
};

// GoogleTest finds this by its name and prints the case's title in its messages instead of the raw
// bytes of the struct.
void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.what; }

class QvSpawnCases : public QvSpawnTest, public ::testing::WithParamInterface<SpawnCase> {};

// Runs one case and checks its three results. The journal is read only after the program has
// ended.
TEST_P(QvSpawnCases, AnswersAsTheStepsStarterSaid) {
    const SpawnCase& c = GetParam();
    CommandOutcome outcome = run(c.name, c.args, c.step);
    EXPECT_EQ(c.status, outcome.status) << outcome.err;
    if (c.out == "TASK") {
        // The size is compared first, so a short copy is reported as a number. The contents go
        // through EXPECT_TRUE because EXPECT_EQ would print both 256 KiB strings on a mismatch.
        EXPECT_EQ(TASK_OUTPUT_BYTES, outcome.out.size());
        EXPECT_TRUE(outcome.out == taskOutput()) << "copied byte for byte";
    } else {
        EXPECT_EQ(c.out, outcome.out) << outcome.err;
    }
    std::string lines = journalText();
    // No request means that the journal is empty as a whole, not merely that one line is absent.
    if (*c.journaled == '\0') {
        EXPECT_EQ("", lines) << "no request was made";
    } else {
        EXPECT_NE(std::string::npos, lines.find(c.journaled)) << lines;
    }
}

// 8190 letters and the blank added after each word make 8191 characters. One more letter makes
// 8192, which the case "a command too long" expects to be refused with status 255 and no request.
const std::string LONG_WORD(8190, 'w');  // with its blank, the longest command text

// Refusals made before a request exit with 255, or 1 for too few words, and print nothing on
// standard output. Failures the start daemon reports still exit with 0 and print a message there.
// Under the name qvspawn.sshd the output is just a number: the port, or -8 for an unknown step, -3
// for no host and -2 for a bad host name. In the remote shell case "-l user" and "-n" are dropped
// and each remaining word gets a blank after it, hence "cmd a b " in the journal.
INSTANTIATE_TEST_SUITE_P(
    Runs, QvSpawnCases,
    ::testing::Values(
        SpawnCase{"another name", "qvspawn.other", {"hostB", "cmd"}, "hostA.2.0", 255, "", ""},
        SpawnCase{"kill in an argument", "qvspawn", {"hostB", "skill", "1"}, "hostA.2.0", 0, "", ""},
        SpawnCase{"a remote shell's words",
                  "qvspawn",
                  {"-l", "user", "-n", "hostB", "cmd", "a", "b"},
                  "hostA.2.0",
                  0,
                  "",
                  "spawn step=hostA.2.0 user=root answer=0 flag=0 command=\"cmd a b \""},
        SpawnCase{"no step", "qvspawn", {"hostB", "cmd"}, "", 255, "", ""},
        SpawnCase{"too few words", "qvspawn", {"hostB"}, "hostA.2.0", 1, "", ""},
        SpawnCase{"a bad option", "qvspawn", {"hostB", "-z", "cmd"}, "hostA.2.0", 255, "", ""},
        SpawnCase{"the step has ended", "qvspawn", {"hostB", "cmd"}, "hostA.3.0", 0,
                  "qvspawn: 2512-945 The step running on hostB has already terminated.\n", "answer=1 pid="},
        SpawnCase{"the step is not there", "qvspawn", {"hostB", "cmd"}, "hostA.5.0", 0,
                  "qvspawn: 2512-944 The step to start was not found on hostB.\n",
                  "spawn step=hostA.5.0 user=root answer=-8"},
        SpawnCase{"all tasks started", "qvspawn.stdio", {"hostB", "cmd"}, "hostA.4.0", 0,
                  "qvspawn.stdio: 2512-943 All tasks have already started on hostB.\n", "flag=1"},
        SpawnCase{"no start daemon", "qvspawn", {"hostC", "cmd"}, "hostA.2.0", 0,
                  "qvspawn: 2512-942 A communication error occurred while trying to connect to Quivr_startd on "
                  "hostC.\n",
                  ""},
        SpawnCase{"the task's output", "qvspawn.stdio", {"hostB", "/bin/cat", "big"}, "hostA.1.0", 0, "TASK",
                  "spawn step=hostA.1.0 user=root answer=1 pid="},
        SpawnCase{"a task ending at once", "qvspawn", {"hostB", "true"}, "hostA.2.0", 0, "", "command=\"true \""},
        SpawnCase{"the longest command", "qvspawn", {"hostB", LONG_WORD}, "hostA.2.0", 0, "",
                  "command=\"ww"},
        SpawnCase{"a command too long", "qvspawn", {"hostB", LONG_WORD + "w"}, "hostA.2.0", 255, "", ""},
        SpawnCase{"an sshd's port", "qvspawn.sshd", {"hostB", "ignored", "words"}, "hostA.1.0", 0, "40123",
                  "sshd step=hostA.1.0 user=root answer=40123"},
        SpawnCase{"no port for the sshd", "qvspawn.sshd", {"hostB"}, "hostA.5.0", 0, "-8", "answer=-8"},
        SpawnCase{"sshd without a host", "qvspawn.sshd", {}, "hostA.1.0", 0, "-3", ""},
        SpawnCase{"sshd on no machine name", "qvspawn.sshd", {"not/a/host"}, "hostA.1.0", 0, "-2", ""}));

// Step 6 is owned by root in the script, so root gets the task's output, while nobody is told the
// step was not found, the same answer as for a step that does not exist. The refusal therefore
// does not reveal that the step is there.
TEST_F(QvSpawnTest, AStepIsActedOnOnlyForItsOwner) {
    CommandOutcome owner = run("qvspawn.stdio", {"hostB", "cmd"}, "hostA.6.0");
    EXPECT_EQ(0, owner.status) << owner.err;
    EXPECT_EQ("the owner's task\n", owner.out);

    std::vector<std::string> as_nobody(std::begin(NOBODY), std::end(NOBODY));
    CommandOutcome other = run("qvspawn.stdio", {"hostB", "cmd"}, "hostA.6.0", as_nobody);
    EXPECT_EQ(0, other.status) << other.err;
    EXPECT_EQ("qvspawn.stdio: 2512-944 The step to start was not found on hostB.\n", other.out);
    CommandOutcome sshd = run("qvspawn.sshd", {"hostB"}, "hostA.6.0", as_nobody);
    EXPECT_EQ("-8", sshd.out) << sshd.err;
    // All three requests are in the journal, also the refused ones, each under the user who made
    // it. This shows that the start daemon was asked and gave the answer -8 itself.
    std::string lines = journalText();
    EXPECT_NE(std::string::npos, lines.find("spawn step=hostA.6.0 user=root answer=1")) << lines;
    EXPECT_NE(std::string::npos, lines.find("spawn step=hostA.6.0 user=nobody answer=-8")) << lines;
    EXPECT_NE(std::string::npos, lines.find("sshd step=hostA.6.0 user=nobody answer=-8")) << lines;
}

TEST_F(QvSpawnTest, TheDebugFileIsMadeFreshAndStandardInputIsTaken) {
    // A link at the pid's name, planted by the shell that then becomes
    // qvspawn (same pid), with standard input closed.
    std::string target = tree.root() + "/planted-target";
    ASSERT_TRUE(writeWhole(target, "untouched\n"));
    // In sh -c the first word after the script becomes $0 and the rest "$@", so the program path
    // and arguments that run() appends are what exec starts. $$ is the shell's pid, which exec
    // keeps, and <&- closes standard input for the program.
    std::vector<std::string> wrapper = {"/bin/sh", "-c", "ln -s \"$TARGET\" \"$TMPDIR/qvspawn.$$\"; exec \"$0\" \"$@\" <&-"};
    CommandOutcome outcome = run("qvspawn", {"hostB", "true"}, "hostA.2.0", wrapper,
                                 {"QV_COMMAND_DEBUG=1", "TARGET=" + target});
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ("untouched\n", readWhole(target)) << "the link is not followed";

    std::vector<std::string> files = debugFiles();
    std::string made;
    for (const std::string& f : files) {
        struct stat st;
        // lstat looks at the entry itself; stat would follow the planted link and report its
        // target as a regular file.
        ASSERT_EQ(0, lstat(f.c_str(), &st));
        if (S_ISLNK(st.st_mode)) continue;
        // The mask removes the file type but keeps the set-id and sticky bits, so an extra bit of
        // that kind would fail the check too.
        EXPECT_EQ(0600u, st.st_mode & 07777) << f;
        made = f;
    }
    // Exactly two entries: one is the link skipped above, so `made` is the one file the program
    // created.
    ASSERT_EQ(2u, files.size()) << "the planted link and the debug file";
    std::string text = readWhole(made);
    // With standard input closed, 0 is the lowest free descriptor and the next file opened would
    // get it. The message shows that the program occupied it on purpose.
    EXPECT_NE(std::string::npos, text.find("DEBUG: Consumed fd = 0.")) << text;
    EXPECT_NE(std::string::npos, text.find("qvspawn - DEBUG - host: hostB, step_id: hostA.2.0 COMMAND: true ")) << text;
    // Step 2 has no output in the script, so the byte count at the end must be 0.
    EXPECT_NE(std::string::npos, text.find("0 bytes of std i/o received from host hostB")) << text;
}

}  // namespace
}  // namespace qvharness
