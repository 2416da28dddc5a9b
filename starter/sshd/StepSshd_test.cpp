// A step's sshd on request: the real starter with an interactive step,
// the fake start daemon passing it connections (241), and the real
// /usr/sbin/sshd, all in a network namespace of the test's own so the
// sshd's ports meet nobody else.
#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogWatch.h"
#include "StarterJobFile.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "job/Status.h"
#include "support/PrivateNetwork.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

const int PORTS[] = {24101, 24102, 24103};
const char* const SSHD = "/usr/sbin/sshd";

// The process's own network and mounts, once: every program it starts
// later is in them.
bool ownNetworkAndMounts() {
    static int state = -1;
    if (state < 0)
        state = privateNetwork() && unshare(CLONE_NEWNS) == 0 &&
                        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 1
                    : 0;
    return state == 1;
}

// A listener of the test on `address`:`port`; -1 when it cannot be had.
int listenOn(const std::string& address, int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (s < 0 || bind(s, (struct sockaddr*)&at, sizeof(at)) != 0 || listen(s, 4) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

// The first bytes a server sends on `port` of 127.0.0.1 within ten seconds.
std::string greeting(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    if (s >= 0 && connect(s, (struct sockaddr*)&at, sizeof(at)) == 0) {
        struct pollfd p = {s, POLLIN, 0};
        char buf[64];
        ssize_t n;
        if (poll(&p, 1, 10000) > 0 && (n = read(s, buf, sizeof(buf))) > 0) text.assign(buf, n);
    }
    if (s >= 0) close(s);
    return text;
}

std::string procFile(pid_t pid, const char* name) { return readWhole("/proc/" + std::to_string(pid) + "/" + name); }

class StepSshdTest : public StarterTest {
public:
    void SetUp() override {
        if (access(SSHD, X_OK) != 0) GTEST_SKIP() << SSHD << " is missing: install openssh-server";
        if (!ownNetworkAndMounts()) GTEST_SKIP() << "no network and mount namespaces of the test's own (not root?)";
        // The sshd's privilege separation folder.
        mkdir("/run/sshd", 0755);
        spool = tree.root() + "/spool";
        mkdir(spool.c_str(), 0755);
        settings.push_back({"SPOOL", spool});
        std::string list;
        for (int port : PORTS) list += std::to_string(port) + " ";
        settings.push_back({"SSHD_PORTS", list});
        StarterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The sshd rewrites its environment's memory with its title, so a
        // script in its place writes down what it was given and runs it.
        // It writes the pid file first too: a loaded machine may take the
        // sshd longer than the starter's second to write it.
        real_sshd = tree.root() + "/real-sshd";
        environ_record = tree.root() + "/sshd.environ";
        std::ofstream(real_sshd).close();
        ASSERT_EQ(0, mount(SSHD, real_sshd.c_str(), nullptr, MS_BIND, nullptr));
        std::string wrapper = tree.root() + "/sshd-wrapper";
        std::ofstream(wrapper) << "#!/bin/sh\n{ id -u; env; echo; } >> " << environ_record << "\n"
                               << "for a in \"$@\"; do case \"$a\" in PidFile=*) echo $$ > \"${a#PidFile=}\";; esac; done\n"
                               << "exec " << real_sshd << " \"$@\"\n";
        ASSERT_EQ(0, chmod(wrapper.c_str(), 0755));
        ASSERT_EQ(0, mount(wrapper.c_str(), SSHD, nullptr, MS_BIND, nullptr));
        covered = true;
    }
    void TearDown() override {
        StarterTest::TearDown();
        if (covered) umount2(SSHD, MNT_DETACH);
        if (!real_sshd.empty()) umount2(real_sshd.c_str(), MNT_DETACH);
    }

    // A starter with an interactive step of `instances` task instances,
    // READY: its pid, or -1.
    pid_t readyStarter(int instances) {
        StarterJob job;
        job.id = "hostA.cluster." + std::to_string(number);
        job.number = number;
        job.step_id = step;
        readied(job);
        for (int i = 0; i < instances; i++) job.instances.push_back({i, ""});
        // The owner's variables that would run code in a root program.
        job.environment = {"LD_PRELOAD=/nonexistent/preload.so", "BASH_ENV=/nonexistent/bashrc",
                           "QVTEST_STEP_VARIABLE=1"};
        if (!fakes.rescript(HOST, "starter run 0 job=" + jobFile(job) + "\n")) return -1;
        pid_t pid = nthRun(1);
        if (pid <= 0) return -1;
        return fakes.waitForLines(HOST, "step=" + step + " state=" + std::to_string(Status::STATE_READY), 1, 30000)
                   ? pid
                   : -1;
    }

    // One sshd request through the start daemon: the int answered (in
    // the record's second word), or 1 for none.
    int request() {
        if (!fakes.rescript(HOST, "starter pass 0 241 record=" + step + "\n")) return 1;
        if (!fakes.waitForLines(HOST, "starter passed word=241", ++passes, 30000)) return 1;
        std::string last;
        for (const std::string& line : fakes.journal(HOST))
            if (line.find("starter passed word=241") != std::string::npos) last = line;
        size_t at = last.find("words=");
        if (at == std::string::npos) return 1;
        std::vector<unsigned> words;
        std::stringstream in(last.substr(at + 6));
        std::string item;
        while (std::getline(in, item, ',')) words.push_back((unsigned)std::stoul(item, nullptr, 16));
        // The fake reads the words in host order; the record is big-endian.
        if (words.size() != 2 || ntohl(words[0]) != 0x80000004u) return 1;
        return (int)ntohl(words[1]);
    }

    // The pid of the n-th sshd the starter's log names (from 1), or -1.
    pid_t nthSshd(pid_t starter, int n) {
        int seen = 0;
        for (const std::string& line : LogWatch(logOf(starter)).lines()) {
            size_t at = line.find("sshd process started, command = ");
            if (at == std::string::npos || ++seen != n) continue;
            size_t pid = line.find("(pid=", at);
            return pid == std::string::npos ? -1 : std::stoi(line.substr(pid + 5));
        }
        return -1;
    }

    // The pid file's folder is the machine's: the step is this run's own.
    std::string pidFile() const { return "/var/run/sshd.Quivr." + step + ".pid"; }
    const int number = 100000 + getpid() % 100000;
    const std::string step = "hostA." + std::to_string(number) + ".0";
    std::string spool, real_sshd, environ_record;
    bool covered = false;
    size_t passes = 0;
};

TEST_F(StepSshdTest, EachRequestGetsARootSshdOnTheFirstFreeListedPortWhileInstancesAndPortsLast) {
    ASSERT_TRUE(fakes.start(HOST));
    // The first listed port is taken on this machine's address.
    int held = listenOn(block.addressOf(HOST), PORTS[0]);
    ASSERT_GE(held, 0) << block.addressOf(HOST);
    pid_t pid = readyStarter(3);
    ASSERT_GT(pid, 0) << shown();
    LogWatch log(logOf(pid));

    EXPECT_EQ(PORTS[1], request()) << shown(pid);
    ASSERT_TRUE(waitForPort("127.0.0.1", PORTS[1], 20000));
    EXPECT_EQ(0u, greeting(PORTS[1]).find("SSH-2.0-")) << greeting(PORTS[1]);
    pid_t sshd = nthSshd(pid, 1);
    ASSERT_GT(sshd, 0) << log.text();
    EXPECT_GE(log.find("sshd process started, command = /usr/sbin/sshd -p " + std::to_string(PORTS[1]) +
                       " -o PidFile=" + pidFile() + " -D (pid=" + std::to_string(sshd) +
                       " process count=1)."),
              0)
        << log.text();
    EXPECT_NE(std::string::npos, procFile(sshd, "status").find("\nUid:\t0\t0\t0\t0\n")) << "root";
    std::string stat = procFile(sshd, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    EXPECT_EQ(pid, parent) << "the starter's own child";
    std::string given = readWhole(environ_record);
    EXPECT_EQ(0u, given.find("0\n")) << "started as root: " << given;
    for (const char* refused : {"\nLD_PRELOAD=", "\nBASH_ENV="})
        EXPECT_EQ(std::string::npos, given.find(refused)) << refused << given;
    EXPECT_NE(std::string::npos, given.find("\nQUIVR_STEP_ID=" + step + "\n")) << "the step's variables: " << given;

    // The first sshd's pid file is the second's: no wait.
    int missing = log.count("2512-034 File " + pidFile() + " not found.");
    EXPECT_EQ(PORTS[2], request()) << shown(pid);
    EXPECT_EQ(missing, log.count("2512-034")) << log.text();
    ASSERT_TRUE(waitForPort("127.0.0.1", PORTS[2], 20000));

    // Every listed port is taken now: nothing is started.
    EXPECT_EQ(-8, request()) << shown(pid);
    EXPECT_GE(log.find("No port was available to use for the sshd process."), 0);
    EXPECT_EQ(-1, nthSshd(pid, 3)) << log.text();

    close(held);
    EXPECT_EQ(PORTS[0], request()) << shown(pid);
    EXPECT_TRUE(waitForPort("127.0.0.1", PORTS[0], 20000));
    // Every instance runs an sshd: the step is RUNNING, and none is left.
    EXPECT_TRUE(fakes.waitForLines(HOST, "step=" + step + " state=" + std::to_string(Status::STATE_RUNNING), 1, 20000))
        << shown(pid);
    EXPECT_EQ(-7, request()) << shown(pid);
    EXPECT_GE(log.find("Request to start task failed, no tasks are in ready state."), 0);

    // The remove order ends the sshds with the step.
    std::vector<pid_t> sshds = {nthSshd(pid, 1), nthSshd(pid, 2), nthSshd(pid, 3)};
    ASSERT_TRUE(fakes.rescript(HOST, "starter signal 0 INT\n"));
    EXPECT_EQ(0, exitOf(pid, 60000)) << shown(pid);
    EXPECT_TRUE(fakes.waitForLines(HOST, "step=" + step + " state=" + std::to_string(Status::STATE_REMOVED), 1, 20000))
        << shown(pid);
    for (pid_t one : sshds)
        EXPECT_TRUE(waitUntil([&] { return kill(one, 0) != 0 || procFile(one, "stat").find(") Z") != std::string::npos; },
                              20000))
            << one;
    unlink(pidFile().c_str());
}

}  // namespace
