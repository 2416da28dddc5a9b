// A parallel step on two machines through the real starters (fixture in
// ParallelStepTest.h): the start order, tasks on request, the senders'
// rules, the machine file and both machines' ends.
#include "ParallelStepTest.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "LogWatch.h"
#include "ObjectWords.h"
#include "WholeFile.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/QueryParms.h"
#include "job/Step.h"
#include "job/Task.h"
#include "sdo/Element.h"
#include "setup/StepInstances.h"

using namespace paralleltest;
using qvharness::FakePeer;
using qvharness::LogWatch;
using qvharness::StarterJob;

namespace {

TEST_F(ParallelStepTest, TwoMachinesStartOnOrderAndOnRequestAndEndWithTheirMachineFileRemoved) {
    pid_t master = run(MASTER, job({{-1, MASTER}, {0, MASTER}}));
    ASSERT_GT(master, 0);
    pid_t slave = run(SLAVE, job({{1, SLAVE}, {2, SLAVE}}));
    ASSERT_GT(slave, 0);
    LogWatch master_log(logOf(master)), slave_log(logOf(slave));
    ASSERT_TRUE(fakes.waitForLines(MASTER, "state=2", 1, 30000)) << master_log.text();
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=2", 1, 30000)) << slave_log.text();

    // The machine file: the machines of tasks 0, 1 and 2, on the master
    // only; the probe ran on the master only.
    EXPECT_EQ("hostB\nhostC\nhostC\n", qvharness::readWhole(machineFile(0))) << master_log.text();
    struct stat st;
    ASSERT_EQ(0, stat(machineFile(0).c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_NE(0, access(machineFile(1).c_str(), F_OK));
    EXPECT_GE(master_log.find("start privprobe"), 0) << master_log.text();
    EXPECT_LT(slave_log.find("start privprobe"), 0) << slave_log.text();

    // The checkpoint control file is the owner's; the starter's groups are
    // its own again.
    EXPECT_EQ("task_geometry 2\nhostB 0\nhostC 1 2\n", qvharness::readWhole(iwd + "/ckpt.cntl"));
    ASSERT_EQ(0, stat((iwd + "/ckpt.cntl").c_str(), &st));
    EXPECT_EQ(uidOf("nobody"), st.st_uid);
    std::string status = qvharness::readWhole("/proc/" + std::to_string(master) + "/status");
    size_t gid_line = status.find("\nGid:");
    ASSERT_NE(std::string::npos, gid_line) << status;
    std::string ids = status.substr(gid_line, status.find("\nFDSize") - gid_line);
    EXPECT_EQ(std::string::npos, ids.find(std::to_string(st.st_gid))) << ids;

    // The start order runs the master task; a second one while it runs is
    // ignored with the count.
    ASSERT_TRUE(fakes.rescript(MASTER, "starter order 0 64\n"));
    ASSERT_TRUE(master_log.waitForLine("Main task program started")) << master_log.text();
    ASSERT_TRUE(mail.waitForMessages(1, 20000)) << master_log.text();
    std::string body = mail.messages()[0].body();
    for (const char* line : {"    Job Step Type: Parallel\n", "      Master node: hostB\n",
                             "  Number of Nodes: 1\n", "  Number of Tasks: 3\n", "       Executable: /bin/sh\n"})
        EXPECT_NE(std::string::npos, body.find(line)) << line << body;
    ASSERT_TRUE(fakes.rescript(MASTER, "starter order 0 64\n"));
    EXPECT_TRUE(master_log.waitForLine("because step is not in a READY state (state = SOME_RUNNING)"))
        << master_log.text();

    // Tasks on request, on both machines.
    std::string env_file = iwd + "/task0.env";
    struct Case {
        const char* what;
        int host;
        Spawn spawn;
        std::vector<int> replies;
    } cases[] = {
        {"76, a known id", 0, {76, 0, "env > " + env_file + "; cat"}, {0}},
        {"76, the same id again", 0, {76, 0, "true"}, {-2}},
        {"76, an unknown id", 0, {76, 7, "true"}, {-1}},
        {"130: acknowledged, then the first READY task", 1, {130, -1, "cat"}, {0, 0}},
        {"76 on the slave", 1, {76, 2, "cat"}, {0}},
    };
    std::vector<int> kept;
    for (const Case& c : cases) {
        int fd = -1;
        pid_t pid = c.host == 0 ? master : slave;
        EXPECT_EQ(c.replies, request(posSocket(c.host, pid), c.spawn, &fd))
            << c.what << LogWatch(logOf(pid)).text();
        kept.push_back(fd);
    }
    EXPECT_TRUE(qvharness::waitUntil(
        [&] { return qvharness::readWhole(env_file).find("QUIVR_HOSTFILE=" + machineFile(0)) != std::string::npos; },
        20000))
        << qvharness::readWhole(env_file);
    EXPECT_TRUE(fakes.waitForLines(SLAVE, "state=4", 1, 20000)) << slave_log.text();  // RUNNING

    // The master task ends: the task left on the master gets SIGTERM, and
    // the master starter ends its step with its machine file.
    int main_pid = -1;
    for (const std::string& line : master_log.lines()) {
        size_t at = line.find("Main task program started (pid=");
        if (at != std::string::npos) main_pid = std::stoi(line.substr(at + 31));
    }
    ASSERT_GT(main_pid, 0);
    ASSERT_EQ(0, kill(main_pid, SIGKILL));
    EXPECT_TRUE(master_log.waitForLine("master task completed, waiting for all other tasks")) << master_log.text();
    EXPECT_EQ(0, exitOf(MASTER, master)) << master_log.text();
    EXPECT_TRUE(fakes.waitForLines(MASTER, "starter code=117", 1, 1000));
    EXPECT_NE(0, access(machineFile(0).c_str(), F_OK));

    // The slave goes on until its remove order; its last exit ends it.
    EXPECT_GE(slave_log.find("master task not running on this node"), -1);
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter signal 0 SIGINT\n"));
    EXPECT_EQ(0, exitOf(SLAVE, slave)) << slave_log.text();
    EXPECT_TRUE(fakes.waitForLines(SLAVE, "starter code=117", 1, 1000));
    for (int fd : kept)
        if (fd >= 0) close(fd);
}

// Sends `code` with `body` to the starter's own socket as `uid` (0: root)
// and reads its answer: false when none came.
bool exchange(qvharness::LoopbackBlock& block, const std::string& path, uid_t uid, int code,
              const qvharness::Body& body, std::vector<unsigned>& words) {
    bool answered = false;
    std::thread sender([&] {
        if (uid != 0 && syscall(SYS_setresuid, uid, uid, 0) != 0) return;
        FakePeer peer(block, "hostA");
        peer.setTimeout(3000);
        if (peer.connectUnix(path) && peer.send(code, body)) answered = peer.readRecord(words);
        if (answered) peer.sendEndOfTransmission();
        peer.disconnect();
        if (uid != 0) syscall(SYS_setresuid, 0, 0, 0);
    });
    sender.join();
    return answered;
}

// The process ids of the step's task instances in the starter's answer to
// a job query (31), in instance order.
std::vector<int> instancePids(qvharness::LoopbackBlock& block, const std::string& path) {
    std::vector<int> pids;
    QueryParms parms;
    qvharness::Body query = qvharness::Body().object(parms, QV_PROTOCOL_VERSION,
                                                     routeWord(QV_XactCommand, QV_XactStarter, QueryJobsCmd));
    std::vector<unsigned> words;
    if (!exchange(block, path, 0, QueryJobsCmd, query, words)) return pids;
    Machine::get_machine(SLAVE);
    Element* job = nullptr;
    qvharness::readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) { return Element::route_decode(s, job); });
    Job* got = dynamic_cast<Job*>(job);
    Step* step = got != nullptr && got->steps() != nullptr ? got->steps()->first() : nullptr;
    firstStepInstance(step, [&](Task&, TaskInstance& ti) {
        pids.push_back(ti.getProcIds().size() > 0 ? ti.getProcIds()[0] : 0);
        return false;
    });
    if (job != nullptr) Element::discard(job);
    return pids;
}

TEST_F(ParallelStepTest, ASlaveServesOnlyItsSendersAndRefusesRequestsItCannotRun) {
    pid_t slave = run(SLAVE, job({{1, SLAVE}, {2, SLAVE}}));
    ASSERT_GT(slave, 0);
    LogWatch log(logOf(slave));
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=2", 1, 30000)) << log.text();
    std::string own = comms[1] + "/." + std::to_string(slave) + "_startd_sun";
    uid_t owner = uidOf("nobody"), other = uidOf("games");
    ASSERT_NE(0u, other);

    // 122: the owner's ids reach the instances and are acknowledged; a count
    // out of bounds or another user changes nothing and gets no answer.
    struct PidsCase {
        const char* what;
        uid_t from;
        qvharness::Body body;
        bool acknowledged;
        std::vector<int> pids;
    } pid_cases[] = {
        {"the owner", owner, qvharness::Body().i32(2).i32(111).i32(222), true, {111, 222}},
        {"a negative count", owner, qvharness::Body().i32(-1).i32(5), false, {111, 222}},
        {"more ids than instances", owner, qvharness::Body().i32(3).i32(7).i32(8).i32(9), false, {111, 222}},
        {"another user", other, qvharness::Body().i32(2).i32(5).i32(6), false, {111, 222}},
        {"one id", owner, qvharness::Body().i32(1).i32(333), true, {333, 222}},
    };
    for (const PidsCase& c : pid_cases) {
        std::vector<unsigned> words;
        bool answered = exchange(block, own, c.from, TaskInstancePidsUpdateCmd, c.body, words);
        EXPECT_EQ(c.acknowledged, answered) << c.what << log.text();
        if (answered) {
            EXPECT_EQ((std::vector<unsigned>{1}), words) << c.what;
        }
        EXPECT_EQ(c.pids, instancePids(block, own)) << c.what << log.text();
    }
    EXPECT_GE(log.find("Could not receive process id from zmd"), 0);

    // 88: the starter's job and pid under the start daemon's route word, to
    // a daemon only.
    std::vector<unsigned> words;
    ASSERT_TRUE(exchange(block, own, 0, SendJobStepCmd, qvharness::Body(), words)) << log.text();
    Element* got = nullptr;
    int pid = 0;
    EXPECT_TRUE(qvharness::readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        s.routeFlag(0x54000058);
        return Element::route_decode(s, got) && s.route(pid);
    }));
    ASSERT_NE(nullptr, dynamic_cast<Job*>(got));
    EXPECT_STREQ("hostA.cluster.1", dynamic_cast<Job*>(got)->id().c_str());
    EXPECT_EQ(slave, pid);
    Element::discard(got);
    words.clear();
    EXPECT_FALSE(exchange(block, own, owner, SendJobStepCmd, qvharness::Body(), words)) << "the owner";

    // Requests: none while preempted (-13 alone), a task that outlives the
    // remove order's SIGTERM, and then -8.
    std::string pos = posSocket(1, slave);
    std::vector<int> kept;
    int fd = -1;
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter order 0 95 i32=0\n"));
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=18", 1, 20000)) << log.text();
    EXPECT_EQ((std::vector<int>{-13}), request(pos, {76, 1, "true"}, &fd)) << log.text();
    kept.push_back(fd);
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter order 0 96\n"));
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "state=2", 2, 20000)) << log.text();
    EXPECT_EQ((std::vector<int>{0}), request(pos, {76, 1, "trap '' TERM; cat"}, &fd)) << log.text();
    kept.push_back(fd);
    ASSERT_TRUE(log.waitForLine("Parallel task started, task id = 1")) << log.text();
    int task_pid = -1;
    for (const std::string& line : log.lines()) {
        size_t at = line.find("Parallel task started, task id = 1, command = trap '' TERM; cat (pid=");
        if (at != std::string::npos) task_pid = std::stoi(line.substr(line.find("(pid=") + 5));
    }
    ASSERT_GT(task_pid, 0) << log.text();
    // A task that ends before any order only resets the task states (task 2
    // READY again); a start order there is ignored by the step's state.
    EXPECT_EQ((std::vector<int>{0}), request(pos, {76, 2, "true"}, &fd)) << log.text();
    kept.push_back(fd);
    ASSERT_TRUE(log.waitForLine("taskCompletes: master task not running on this node, resetting task state")) << log.text();
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter order 0 64\n"));
    EXPECT_GE(log.find("Task status changed from COMPLETED to READY (task id = 2)."), 0) << log.text();
    EXPECT_TRUE(log.waitForLine("Ignoring request to start executable because step is not in a READY state "
                                "(state = SOME_RUNNING)."))
        << log.text();
    // A suspend stops nothing of a parallel step.
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter signal 0 SIGUSR1\nstarter order 200 75\n"));
    ASSERT_TRUE(fakes.waitForLines(SLAVE, "starter order code=75", 1, 20000)) << log.text();
    std::string stat = qvharness::readWhole("/proc/" + std::to_string(task_pid) + "/stat");
    ASSERT_NE(std::string::npos, stat.find(") ")) << stat;
    EXPECT_NE('T', stat[stat.find(") ") + 2]) << stat;
    // A hard limit ends the step's processes with SIGTERM.
    ASSERT_TRUE(fakes.rescript(SLAVE, "starter order 0 78 i32=0 limit=17,100,50\n"));
    ASSERT_TRUE(log.waitForLine("Sending signal 15 to task 1")) << log.text();
    EXPECT_LT(log.find("Sending signal 9"), 0) << log.text();
    EXPECT_EQ((std::vector<int>{-8}), request(pos, {76, 2, "true"}, &fd)) << log.text();
    kept.push_back(fd);
    EXPECT_EQ(-1, exitOf(SLAVE, slave, 1000)) << "its task still runs";
    for (int one : kept)
        if (one >= 0) close(one);
    EXPECT_EQ(0, exitOf(SLAVE, slave)) << log.text();
    EXPECT_TRUE(fakes.waitForLines(SLAVE, "starter code=117", 1, 1000));
}

TEST_F(ParallelStepTest, TheMachineFileIsWrittenOnlyAsTheStartersOwnPlainFile) {
    // The master alone: one line; the schedd's job is the master's.
    whole = job({{-1, MASTER}});
    std::string file = tree.root() + "/job.whole";
    ASSERT_TRUE(qvharness::writeStarterJob(file, whole));
    std::string target = iwd + "/target";
    struct Case {
        const char* what;
        std::function<void()> placed;
        std::string text;  // the machine file's, or "" for a rejected step
    } cases[] = {
        {"nothing there", [] {}, "hostB\n"},
        {"a link", [&] { ASSERT_EQ(0, symlink(target.c_str(), machineFile(0).c_str())); }, ""},
        {"another user's file",
         [&] {
             ASSERT_TRUE(qvharness::writeWhole(machineFile(0), "keep\n"));
             ASSERT_EQ(0, chown(machineFile(0).c_str(), uidOf("games"), 0));
         },
         ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qvharness::writeWhole(target, "keep\n"));
        unlink(machineFile(0).c_str());
        c.placed();
        pid_t master = run(MASTER, whole);
        ASSERT_GT(master, 0) << c.what;
        LogWatch log(logOf(master));
        if (!c.text.empty()) {
            ASSERT_TRUE(log.waitForLine(" to READY.", 30000)) << c.what << log.text();
            EXPECT_EQ(c.text, qvharness::readWhole(machineFile(0))) << c.what;
            kill(master, SIGINT);
        } else {
            EXPECT_TRUE(log.waitForLine("Cannot open file " + machineFile(0) + " in mode 0. errno=", 30000))
                << c.what << log.text();
            EXPECT_TRUE(log.waitForLine("to REJECTED", 10000)) << c.what << log.text();
            EXPECT_EQ("keep\n", qvharness::readWhole(c.what == std::string("a link") ? target : machineFile(0)))
                << c.what;
        }
        EXPECT_EQ(0, exitOf(MASTER, master)) << c.what << log.text();
        EXPECT_EQ("keep\n", qvharness::readWhole(target)) << c.what;
    }
}

}  // namespace
