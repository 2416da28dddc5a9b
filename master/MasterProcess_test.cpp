// Quivr_master as a real process, as root, on a published test
// configuration: its options, the root check, the fork, its listeners, its
// signals, the rc script and its report to the central manager.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeManagers.h"
#include "WholeFile.h"
#include "MasterRunTest.h"
#include "fwork/AllCommands.h"

namespace qvharness {
namespace {

// The pids of `pid`'s children.
std::vector<pid_t> childrenOf(pid_t pid) {
    // The kernel keeps this list for each thread. The task with the pid's own number is the main
    // thread, so the children it forked are the ones listed, separated by spaces.
    std::istringstream in(readWhole("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                                   "/children"));
    std::vector<pid_t> pids;
    pid_t child;
    while (in >> child) pids.push_back(child);
    // Empty when the process has no such children.
    return pids;
}

// A socket of `type` bound to address:port; -1 when the bind fails (errno).
int boundSocket(const std::string& address, int port, int type) {
    // Close-on-exec keeps the programs a test starts from inheriting the socket, which would hold
    // the port after the test has closed it. The caller owns the descriptor.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Lets the bind succeed while old connections on the port are still in TIME_WAIT; a port with
    // a listener stays refused.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&where), sizeof(where)) != 0) {
        // close() may change errno, and the caller reports the bind's error, so it is kept across
        // the call.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // Listening makes the port really taken: on Linux, two stream sockets that both set
    // SO_REUSEADDR can share an address as long as neither listens.
    if (type == SOCK_STREAM) listen(fd, 4);
    return fd;
}

// Whether a datagram socket of this namespace is bound to address:port, as
// the kernel's table shows it (binding one to find out could take the port
// from a master that has not bound it yet).
bool datagramBound(const std::string& address, int port) {
    struct in_addr in = {};
    if (inet_pton(AF_INET, address.c_str(), &in) != 1) return false;
    char local[32];
    snprintf(local, sizeof(local), "%08X:%04X", (unsigned)in.s_addr, port);
    std::istringstream table(readWhole("/proc/net/udp"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, where;
        // The second field of a row is the local address. The heading row passes through here too,
        // but its second word is a column title and cannot match. A socket bound to all addresses
        // does not match either.
        if (fields >> slot >> where && where == local) return true;
    }
    return false;
}

// One command line, the status it must end with, and a text that must appear in the one output
// that where names.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool broken_configuration;
    int status;
    const char* where;  // "out" or "err"
    const char* text;
};

class MasterOptionsTest : public MasterRunTest, public ::testing::WithParamInterface<OptionCase> {};

// Each of these runs has to end by itself before it serves; the last check makes sure that nothing
// is left listening on the stream port.
TEST_P(MasterOptionsTest, EndsWithItsStatusAndText) {
    const OptionCase& c = GetParam();
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    if (c.broken_configuration) {
        // The bad line goes into the files only after publish() has succeeded, so publishing works
        // on a good configuration and -c is what meets the broken one.
        config.setExtraText("THIS LINE HAS NO VALUE\n");
        ASSERT_TRUE(config.write(&why)) << why;
    }
    std::vector<std::string> argv = {QV_MASTER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pid_t pid = programs.start(argv, ProgramOptions{output(), errors(), {segments.environment("hostA")}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(c.status, programs.wait(pid, 20000)) << allText();
    std::string text = readWhole(std::string(c.where) == "out" ? output() : errors());
    EXPECT_NE(std::string::npos, text.find(c.text)) << text;
    EXPECT_FALSE(portListening(address(), MASTER_STREAM_PORT));
}

// SixArguments is one more than the five the master accepts. CoreDirectoryLast gives -C no value.
// In CheckBroken, -c exits before -n is read, and the status is 0 although the error is written to
// standard error. The version goes to standard output, the usage text to standard error.
INSTANTIATE_TEST_SUITE_P(
    Options, MasterOptionsTest,
    ::testing::Values(
        OptionCase{"NotAnOption", {"-f", "x"}, false, 1, "err", "Usage: qv_master_tested [-f]"},
        OptionCase{"SixArguments", {"-f", "-n", "-n", "-n", "-n", "-n"}, false, 1, "err", "Usage: "},
        OptionCase{"CoreDirectoryLast", {"-f", "-C"}, false, 1, "err", "Usage: "},
        OptionCase{"Version", {"-f", "-v"}, false, 0, "out", "qv_master_tested: Quiverstack version "},
        OptionCase{"CheckBroken", {"-f", "-c", "-n"}, true, 0, "err", "Quivr_config, line "}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(MasterRunTest, RefusesAUserOtherThanRoot) {
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    // The test runs as root, so setpriv gives up the user and the groups first. It then executes
    // the master in the same process, so the pid and the status waited for are the master's.
    pid_t pid = programs.start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                "--clear-groups", QV_MASTER, "-f"},
                               ProgramOptions{output(), errors(), {segments.environment("hostA")}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(1, programs.wait(pid, 20000)) << allText();
    EXPECT_NE(std::string::npos,
              readWhole(errors()).find("The Quivr_master binary must be owned by root and have its "
                                      "set-user-id bit set."))
        << allText();
}

TEST_F(MasterRunTest, ForksUnlessMinusFComesFirst) {
    // -f first: the program itself serves (-n: with no daemons as children).
    pid_t foreground = start({"-f", "-n"});
    ASSERT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    // Looked at only once the port is open, when a fork at the start would already have happened.
    EXPECT_TRUE(childrenOf(foreground).empty());
    ASSERT_TRUE(programs.signal(foreground, SIGTERM));
    // The second run uses the same address and port, so the first must be gone before it starts;
    // otherwise the wait below could find the old listener.
    EXPECT_EQ(0, programs.wait(foreground, 20000)) << allText();

    // -f later: a child serves while the program waits for it, and the
    // program ends with 0 when the child does.
    pid_t parent = start({"-n", "-f"});
    ASSERT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    std::vector<pid_t> children = childrenOf(parent);
    ASSERT_EQ(1u, children.size());
    EXPECT_TRUE(programs.running(parent));
    // The signal goes to the child and not to the program started, to show that the parent ends
    // because its child did.
    ASSERT_EQ(0, kill(children[0], SIGTERM));
    EXPECT_EQ(0, programs.wait(parent, 20000)) << allText();
}

// A whole run in the foreground, from the open ports to the end. The configuration's line is
// looked for in standard error and the log together.
TEST_F(MasterRunTest, ListensOnItsPortsAndEndsOnSigterm) {
    pid_t pid = startServing();
    EXPECT_TRUE(portListening(address(), MASTER_STREAM_PORT));
    // The datagram port is taken by the master (its listener may open a
    // little after the stream one).
    EXPECT_TRUE(waitUntil([&] { return datagramBound(address(), MASTER_DGRAM_PORT); }, 20000));
    EXPECT_NE(std::string::npos,
              allText().find("The configuration of " + config.masterFile("hostA") + " is read."))
        << allText();
    // Twice: one shutdown.
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    // The result is not checked: the master may already be gone after the first signal.
    programs.signal(pid, SIGTERM);
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
    // At least one, not exactly two: a second SIGTERM that arrives while the first is pending is
    // merged with it. The exit line must appear once in either case.
    EXPECT_GE(log.count("Received SIGTERM, shutting down master..."), 1);
    EXPECT_EQ(1, log.count("Exiting with status 0.")) << log.text();
}

// Untouched, SIGQUIT would kill the process with a signal; status 0 and the log line show that the
// master handles it as an orderly shutdown.
TEST_F(MasterRunTest, EndsOnSigquitWithZero) {
    pid_t pid = startServing();
    ASSERT_TRUE(programs.signal(pid, SIGQUIT));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
    EXPECT_EQ(1, log.count("Received SIGQUIT, shutting down master...")) << log.text();
}

TEST_F(MasterRunTest, ATakenStreamPortEndsTheMasterWithOne) {
    // The port is held before the master starts and until it has ended, so its listener cannot
    // open at any moment of the run.
    int taken = boundSocket(address(), MASTER_STREAM_PORT, SOCK_STREAM);
    ASSERT_GE(taken, 0) << strerror(errno);
    // -n: the start-up checks, which would name the held port first, are
    // skipped, so the listener itself fails to open.
    pid_t pid = start({"-f", "-n"});
    EXPECT_EQ(1, programs.wait(pid, 20000)) << allText();
    EXPECT_EQ(1, log.count("Exiting with status 1.")) << allText();
    close(taken);
}

TEST_F(MasterRunTest, RereadsOnSighup) {
    // Starts with 6 and changes to 7, so a line with 7 can only come from the reread.
    config.set("RESTARTS_PER_HOUR", "6");
    pid_t pid = startServing();
    config.set("RESTARTS_PER_HOUR", "7");
    // The assertions inside reconfigure() leave only that function; this wrapper makes their
    // failure end the test as well.
    ASSERT_NO_FATAL_FAILURE(reconfigure(pid));
    EXPECT_TRUE(log.waitForLine("CONFIG - Master::init_params - RestartsPerHour = 7", 20000))
        << allText();
    EXPECT_EQ(1, log.count("Received SIGHUP. Rereading configuration files..."));
    // SIGHUP must not restart the master: the same pid is still running after the reread.
    EXPECT_TRUE(programs.running(pid));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

TEST_F(MasterRunTest, KeepsServingAfterSigint) {
    pid_t pid = startServing();
    ASSERT_TRUE(programs.signal(pid, SIGINT));
    EXPECT_TRUE(log.waitForLine("Received SIGINT. Killing and restarting all daemons...", 20000))
        << allText();
    // The restart thread stops the daemons and starts them again.
    EXPECT_TRUE(waitUntil([&] { return log.count("Quivr_schedd started, pid = ") == 2; }, 20000))
        << log.text();
    EXPECT_TRUE(programs.running(pid));
    EXPECT_TRUE(portListening(address(), MASTER_STREAM_PORT));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

TEST_F(MasterRunTest, RunsTheRcScriptOncePerConfiguration) {
    std::string marks = tree.path("rc.marks");
    // Appending leaves one "ran" for each run, so the file's content is the number of runs.
    ASSERT_TRUE(writeWhole(rcScript(), "echo ran >> " + marks + "\n"));
    ASSERT_EQ(0, chmod(rcScript().c_str(), 0755));
    pid_t pid = startServing();
    // Read without waiting: the script must have finished before the master opens its stream port.
    EXPECT_EQ("ran\n", readWhole(marks));
    ASSERT_NO_FATAL_FAILURE(reconfigure(pid));
    // The reread happens some time after the signal, so this waits. Comparing the whole content
    // requires exactly two runs.
    EXPECT_TRUE(waitUntil([&] { return readWhole(marks) == "ran\nran\n"; }, 20000)) << allText();
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// One reason to skip the script: its mode or being a link, with the text that must report it.
struct SkippedCase {
    const char* name;
    bool link;
    mode_t mode;
    const char* line;
};

class MasterRcSkippedTest : public MasterRunTest, public ::testing::WithParamInterface<SkippedCase> {};

// The marks file is looked at only after the master has ended, so a late run of the script could
// not be missed. A file never written reads as "".
TEST_P(MasterRcSkippedTest, IsSkippedWithItsLine) {
    const SkippedCase& c = GetParam();
    std::string marks = tree.path("rc.marks");
    std::string script = c.link ? tree.path("real.qvrc") : rcScript();
    ASSERT_TRUE(writeWhole(script, "echo ran >> " + marks + "\n"));
    // Set with chmod because a mode given when creating a file is cut by the umask, which usually
    // removes the group's write bit.
    ASSERT_EQ(0, chmod(script.c_str(), c.mode));
    if (c.link) {
        ASSERT_EQ(0, symlink(script.c_str(), rcScript().c_str()));
    }
    pid_t pid = startServing();
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
    EXPECT_EQ("", readWhole(marks));
    EXPECT_NE(std::string::npos, allText().find(c.line)) << allText();
}

// The modes 0775 and 0755 differ only in the group's write bit. The link's target has the accepted
// 0755, so being a link is the only reason left to skip it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, MasterRcSkippedTest,
    ::testing::Values(SkippedCase{"GroupWritable", false, 0775, "is skipped: it is writable by its group"},
                      SkippedCase{"SymbolicLink", true, 0755, "is skipped: it is a symbolic link"}),
    [](const ::testing::TestParamInfo<SkippedCase>& info) { return std::string(info.param.name); });

// The managers run before the master starts, so its report finds someone listening.
// setMachines({}) leaves the stanza to describe hostA, with both daemons turned off.
TEST_F(MasterRunTest, AMachineWithNeitherDaemonTellsTheCentralManager) {
    block.addHost("cm");
    FakeManagers managers(QV_FAKE_MANAGERS, block, "cm", tree.log());
    std::string why;
    ASSERT_TRUE(managers.start({}, &why)) << why;
    config.set("CENTRAL_MANAGER_LIST", "cm");
    config.setMachines({});
    config.addStanza("hostA", {"type = machine", "schedd_runs_here = false",
                               "startd_runs_here = false"});
    pid_t pid = startServing();
    ASSERT_TRUE(managers.waitForEntry("negotiator", SendDaemonsRunsHereCmd, 20000)) << allText();
    for (const FakeManagersEntry& e : managers.entries()) {
        // The managers may have received other commands as well; only this report is compared. Its
        // two words are both 0, as both settings are false.
        if (e.code != SendDaemonsRunsHereCmd) continue;
        EXPECT_EQ(std::vector<unsigned>({0u, 0u}), e.words);
        EXPECT_EQ(9, e.origin);
    }
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

}  // namespace
}  // namespace qvharness
