// An MPICH step on two real starters under their fake start daemons: the
// test plays the job-queue daemon (the full job, the master's port, the
// removal) and the MPICH process manager (the spawn requests over passed
// connections).
#include <fcntl.h>
#include <sys/wait.h>

#include "../parallel/ParallelStepTest.h"

using namespace paralleltest;

namespace {

const int MPICH_FLAG = 0x40;

// One 167 request: the acknowledgement, then (master only) the manager's
// pid, the command and the I/O flag, then the reply code. The replies
// read; the connection stays open in *kept.
std::vector<int> spawnMpich(const std::string& path, int manager_pid, const std::string& command, int io_flag,
                            int* kept) {
    std::vector<int> replies;
    *kept = qvharness::passConnection(path, SpawnMpichParallelTaskCmd);
    if (*kept < 0) return replies;
    FileDesc connection(dup(*kept));
    connection.limitTo(20);
    QvStream stream(&connection, XDR_DECODE);
    int ack = 0;
    if (!stream.route(ack) || !stream.skiprecord()) return replies;
    replies.push_back(ack);
    stream.encode();
    string text(command.c_str());
    if ((ack == 1 && !stream.route(manager_pid)) || !stream.route(text) || !stream.route(io_flag) ||
        !stream.endofrecord(TRUE))
        return replies;
    stream.decode();
    int code = 0;
    if (stream.route(code) && stream.skiprecord()) replies.push_back(code);
    return replies;
}

int mainPid(LogWatch& log) {
    int pid = -1;
    for (const std::string& line : log.lines()) {
        size_t at = line.find("Main task program started (pid=");
        if (at != std::string::npos) pid = std::stoi(line.substr(at + 31));
    }
    return pid;
}

class MpichStepTest : public ParallelStepTest {
protected:
    StarterJob mpich(const std::vector<std::pair<int, std::string>>& instances) {
        StarterJob j = job(instances);
        j.flags |= MPICH_FLAG;
        return j;
    }
    void SetUp() override {
        ParallelStepTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        whole.flags |= MPICH_FLAG;
        ASSERT_TRUE(qvharness::writeStarterJob(tree.root() + "/job.whole", whole));
    }
    // The port the master reported in its 164.
    int reportedPort() {
        int port = -1;
        qvharness::waitUntil(
            [&] {
                for (const qvharness::Received& r : schedd.journal()) {
                    if (r.code != MpichReadyCmd) continue;
                    qvharness::WordReader words(r.body);
                    std::string step;
                    if (words.str(step) && step == STEP) words.i32(port);
                }
                return port > 0;
            },
            30000);
        return port;
    }
    // The 166 bodies the daemon received: their messages.
    std::vector<std::string> removals() {
        std::vector<std::string> messages;
        for (const qvharness::Received& r : schedd.journal()) {
            if (r.code != MpichTerminateStepCmd) continue;
            qvharness::WordReader words(r.body);
            std::string step, message;
            if (words.str(step) && step == STEP) words.str(message);
            messages.push_back(message);
        }
        return messages;
    }
    // Both starters running, READY, the slave told the master's port (or
    // not yet), the master task started: the master task's pid.
    void startStep(pid_t& master, pid_t& slave, int& main_pid, bool tell_port = true) {
        master = run(MASTER, mpich({{-1, MASTER}, {0, MASTER}}));
        ASSERT_GT(master, 0);
        slave = run(SLAVE, mpich({{1, SLAVE}, {2, SLAVE}}));
        ASSERT_GT(slave, 0);
        LogWatch master_log(logOf(master)), slave_log(logOf(slave));
        port = reportedPort();
        ASSERT_GT(port, 0) << master_log.text();
        ASSERT_TRUE(fakes.waitForLines(MASTER, "state=2", 1, 30000)) << master_log.text();
        ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=2", 1, 30000)) << slave_log.text();
        if (tell_port) tellPort(slave);
        ASSERT_TRUE(fakes.rescript(MASTER, "starter order 0 64\n"));
        ASSERT_TRUE(master_log.waitForLine("Main task program started")) << master_log.text();
        main_pid = mainPid(master_log);
        ASSERT_GT(main_pid, 0);
    }
    // The daemon's 163 to the slave, through its start daemon.
    void tellPort(pid_t slave) {
        LogWatch slave_log(logOf(slave));
        ASSERT_TRUE(fakes.rescript(SLAVE, "starter order 0 163 i32=" + std::to_string(port) + " str=" + MASTER + "\n"));
        ASSERT_TRUE(slave_log.waitForLine("Mpich Master Host Name is hostB")) << slave_log.text();
    }
    int port = -1;
};

TEST_F(MpichStepTest, EveryExitIsCountedAtTheMasterWhichEndsTheManagerAsTheOwner) {
    // Old output of an earlier run goes before the first task starts.
    for (const char* name : {"/out", "/err"}) ASSERT_TRUE(qvharness::writeWhole(iwd + name, "old\n"));
    pid_t master = -1, slave = -1;
    int main_pid = -1;
    startStep(master, slave, main_pid);
    if (HasFatalFailure()) return;
    LogWatch master_log(logOf(master)), slave_log(logOf(slave));
    // The master task has opened them anew, for appending.
    EXPECT_EQ(std::string::npos, qvharness::readWhole(iwd + "/err").find("old")) << master_log.text();

    // Every request is answered by its starter's role; the master's names
    // the master task as the process manager. Two tasks append to the
    // step's output file.
    struct Case {
        const char* what;
        int host;
        std::string command;
        int io_flag;
        std::vector<int> replies;
    } cases[] = {
        {"a slave task exiting 3", 1, "echo slave-one; exit 3", 0, {0, 0}},
        {"a slave task on its connection", 1, "echo slave-two", 1, {0, 0}},
        {"the master's task", 0, "echo master-one", 0, {1, 0}},
    };
    std::vector<int> kept;
    // Another manager's request is closed with nothing sent.
    int other = -1;
    EXPECT_EQ(std::vector<int>{}, request(posSocket(1, slave), Spawn{76, 1, "true"}, &other)) << slave_log.text();
    kept.push_back(other);
    for (const Case& c : cases) {
        int fd = -1;
        pid_t pid = c.host == 0 ? master : slave;
        EXPECT_EQ(c.replies, spawnMpich(posSocket(c.host, pid), main_pid, c.command, c.io_flag, &fd))
            << c.what << LogWatch(logOf(pid)).text();
        kept.push_back(fd);
    }
    // The three exits reach the master's count: the process manager (the
    // master task, the owner's) gets SIGTERM, and its signal after
    // completion is the step's normal end.
    EXPECT_TRUE(master_log.waitForLine("Mpich  parallel manager process Id = " + std::to_string(main_pid)));
    EXPECT_EQ(0, exitOf(MASTER, master)) << master_log.text() << slave_log.text();
    EXPECT_EQ(3, master_log.count("completed normally.")) << master_log.text();
    std::string out = qvharness::readWhole(iwd + "/out");
    EXPECT_NE(std::string::npos, out.find("slave-one\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("old\n")) << out;
    EXPECT_TRUE(removals().empty());
    // The start mail lists the host list's machines, once per task.
    ASSERT_TRUE(mail.waitForMessages(1, 20000)) << master_log.text();
    std::string body = mail.messages()[0].body();
    for (const char* line : {"    Job Step Type: MPICH Parallel\n", "  Number of Tasks: 3\n",
                             "Host Name:                    \n------------------------------\nhostB"
                             "                         \nhostC                         \nhostC"})
        EXPECT_NE(std::string::npos, body.find(line)) << line << body;
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter signal 0 SIGINT\n"));
    EXPECT_EQ(0, exitOf(SLAVE, slave)) << slave_log.text();
    for (int fd : kept)
        if (fd >= 0) close(fd);
}

TEST_F(MpichStepTest, AFailingTaskRemovesTheStepOnce) {
    pid_t master = -1, slave = -1;
    int main_pid = -1;
    startStep(master, slave, main_pid);
    if (HasFatalFailure()) return;
    LogWatch master_log(logOf(master)), slave_log(logOf(slave));
    std::vector<int> kept;
    // The first task ends only once the second has ended, so that the
    // master counts the two failures in a known order.
    const std::string go = iwd + "/go";
    const std::string first = "i=0; while [ ! -e " + go + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; kill -KILL $$";
    for (const std::string& command : {first, std::string("kill -SEGV $$")}) {
        int fd = -1;
        EXPECT_EQ((std::vector<int>{0, 0}), spawnMpich(posSocket(1, slave), main_pid, command, 1, &fd))
            << slave_log.text();
        kept.push_back(fd);
    }
    EXPECT_TRUE(master_log.waitForLine("Task (2) exited on (hostC)")) << master_log.text();
    EXPECT_TRUE(qvharness::waitUntil([&] { return removals().size() >= 1; }, 20000)) << master_log.text();
    ASSERT_TRUE(qvharness::writeWhole(go, ""));
    EXPECT_TRUE(master_log.waitForLine("Task (1) exited on (hostC)")) << master_log.text();
    std::vector<std::string> got = removals();
    ASSERT_EQ(1u, got.size()) << master_log.text();
    EXPECT_NE(std::string::npos, got[0].find("The Task, 2,  on node (hostC) core dumped.")) << got[0];
    for (int fd : kept)
        if (fd >= 0) close(fd);
}

TEST_F(MpichStepTest, ExitsBeforeTheMastersPortArriveLaterAndAManagerPidOfRootIsNotSignalled) {
    pid_t master = -1, slave = -1;
    int main_pid = -1;
    startStep(master, slave, main_pid, false);
    if (HasFatalFailure()) return;
    LogWatch master_log(logOf(master)), slave_log(logOf(slave));
    std::vector<int> kept;
    for (const char* command : {"exit 0", "exit 4"}) {
        int fd = -1;
        EXPECT_EQ((std::vector<int>{0, 0}), spawnMpich(posSocket(1, slave), main_pid, command, 1, &fd))
            << slave_log.text();
        kept.push_back(fd);
    }
    EXPECT_TRUE(qvharness::waitUntil([&] { return slave_log.count("the completion status is kept") == 2; }, 20000))
        << slave_log.text();
    EXPECT_EQ(0, master_log.count("completed normally.")) << master_log.text();
    tellPort(slave);
    EXPECT_TRUE(qvharness::waitUntil([&] { return master_log.count("completed normally.") == 2; }, 20000))
        << master_log.text();

    // A process of root named as the manager: the last exit completes the
    // step, but the signals are refused and the process lives on.
    pid_t root_child = fork();
    if (root_child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(root_child, 0);
    int fd = -1;
    EXPECT_EQ((std::vector<int>{1, 0}), spawnMpich(posSocket(0, master), root_child, "true", 0, &fd))
        << master_log.text();
    kept.push_back(fd);
    EXPECT_TRUE(master_log.waitForLine("Cannot signal the Mpich parallel manager (" + std::to_string(root_child) + ")"))
        << master_log.text();
    int wstatus = 0;
    EXPECT_EQ(0, waitpid(root_child, &wstatus, WNOHANG));
    kill(root_child, SIGKILL);
    waitpid(root_child, &wstatus, 0);
    // The master task, not signalled, still runs.
    EXPECT_EQ(0, kill(main_pid, 0));
    ASSERT_EQ(0, kill(main_pid, SIGKILL));
    EXPECT_EQ(0, exitOf(MASTER, master)) << master_log.text();
    for (int kept_fd : kept)
        if (kept_fd >= 0) close(kept_fd);
}

}  // namespace
