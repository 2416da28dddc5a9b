// A parallel step on two machines: the real starter on hostB (the master
// task and task 0) and on hostC (tasks 1 and 2), each run as root by its
// machine's fake start daemon with a COMM and EXECUTE of its own; the test
// plays the job-queue daemon on hostA (the full job on 88) and the
// parallel environment (the spawn requests over passed connections).
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "FakeStartdCluster.h"
#include "LogWatch.h"
#include "MailSink.h"
#include "ObjectWords.h"
#include "PassedConnection.h"
#include "StarterJobFile.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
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
#include "TestTree.h"

using qvharness::FakePeer;
using qvharness::LogWatch;
using qvharness::StarterJob;

namespace {

uid_t uidOf(const char* name) {
    struct passwd* pw = getpwnam(name);
    return pw != nullptr ? pw->pw_uid : 0;
}

const char* const MASTER = "hostB";
const char* const SLAVE = "hostC";
const char* const STEP = "hostA.1.0";

class ParallelStepTest : public qvharness::FakeStartdCluster {
public:
    ParallelStepTest() : FakeStartdCluster(2), schedd(block, "hostA"), mail(QV_MAIL_CAPTURE, tree.root() + "/mail") {}

    void SetUp() override {
        for (const char* host : {MASTER, SLAVE}) {
            char comm[] = "/tmp/qvpcomm.XXXXXX";
            char execute[] = "/tmp/qvpexec.XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(comm));
            ASSERT_NE(nullptr, mkdtemp(execute));
            chmod(comm, 0755);
            chmod(execute, 0777);
            comms.push_back(comm);
            executes.push_back(execute);
            config.setFor(host, "COMM", comm);
            config.setFor(host, "EXECUTE", execute);
        }
        char iwd_folder[] = "/tmp/qvpiwd.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(iwd_folder));
        iwd = iwd_folder;
        chmod(iwd_folder, 0777);
        settings.push_back({"STARTER_LOG", tree.log() + "/StarterLog"});
        settings.push_back({"STARTER_DEBUG", "D_ALWAYS D_JOB D_COMMAND"});
        settings.push_back({"QUEUE_RETRY_DELAY", "10"});
        settings.push_back({"QUEUE_RETRY_MAX_DELAY", "20"});
        settings.push_back({"MAIL_PROGRAM", mail.program()});
        FakeStartdCluster::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fakes.playStarters(QV_STARTER);
        whole = job({{-1, MASTER}, {0, MASTER}, {1, SLAVE}, {2, SLAVE}});
        std::string file = tree.root() + "/job.whole";
        ASSERT_TRUE(qvharness::writeStarterJob(file, whole));
        // The job file as it is at each request: a test may change the step.
        schedd.answer(88, FakePeer::Reply::custom([file](QvStream& stream, const qvharness::Received&) {
            std::vector<unsigned> words = qvharness::readStarterJobWords(file);
            int one = 1;
            if (!stream.route(one) || !stream.endofrecord(TRUE)) return false;
            stream.routeFlag(0x25000058);
            for (unsigned w : words) {
                int word = (int)w;
                if (!stream.route(word)) return false;
            }
            return stream.endofrecord(TRUE) != 0;
        }));
        ASSERT_TRUE(schedd.listen(9605));
    }

    void TearDown() override {
        programs.stopAll();
        schedd.stop();
        for (auto* folders : {&comms, &executes})
            for (const std::string& folder : *folders) qvharness::TestTree::removeAll(folder);
        qvharness::TestTree::removeAll(iwd);
    }

    // A step of "nobody", checkpointed so that its master task runs the
    // executable where it is.
    StarterJob job(const std::vector<std::pair<int, std::string>>& instances) {
        StarterJob j;
        j.mode = 1;  // parallel
        j.user = "nobody";
        j.uid = 65534;
        j.gid = 65534;
        j.checkpoint = 0;
        j.iwd = iwd;
        j.input = "/dev/null";
        j.output = "out";
        j.error = "err";
        j.schedd_host = "hostA";
        j.instances = instances;
        j.master_executable = "/bin/sh";
        j.master_args = "-c 'exec sleep 600'";
        j.ckpt_dir = iwd;
        j.ckpt_file = "ckpt";
        j.blocking = 1;  // unlimited
        return j;
    }

    // Runs the starter of `host` with its part of the step: its pid.
    pid_t run(const std::string& host, const StarterJob& part) {
        std::string file = tree.root() + "/job." + host;
        if (!qvharness::writeStarterJob(file, part)) return -1;
        std::string script = "starter run 0 job=" + file + "\n";
        size_t runs = ++started[host];
        if (!(runs == 1 ? fakes.start(host, script) : fakes.rescript(host, script))) return -1;
        pid_t pid = -1;
        qvharness::waitUntil(
            [&] {
                size_t seen = 0;
                for (const std::string& line : fakes.journal(host)) {
                    size_t at = line.find("starter run pid=");
                    if (at != std::string::npos && ++seen == runs) pid = std::stoi(line.substr(at + 16));
                }
                return pid > 0;
            },
            20000);
        return pid;
    }
    std::string logOf(pid_t pid) const { return tree.log() + "/StarterLog." + std::to_string(pid); }
    std::string machineFile(int host) const { return executes[host] + "/" + STEP + ".machinefile"; }
    std::string posSocket(int host, pid_t pid) const {
        return comms[host] + "/." + std::to_string(pid) + "_pos_sun";
    }
    int exitOf(const std::string& host, pid_t pid, int ms = 30000) {
        const std::string tail = " pid=" + std::to_string(pid);
        int code = -1;
        qvharness::waitUntil(
            [&] {
                for (const std::string& line : fakes.journal(host))
                    if (line.compare(0, 13, "starter exit=") == 0 && line.find(tail) != std::string::npos)
                        code = std::stoi(line.substr(13));
                return code != -1;
            },
            ms);
        return code;
    }

    FakePeer schedd;
    qvharness::MailSink mail;
    std::map<std::string, size_t> started;
    StarterJob whole;
    std::vector<std::string> comms, executes;
    std::string iwd;
};

// One spawn request over a passed connection: the reply code (the 130 form
// first reads the ready acknowledgement), or a failure's text. The kept
// end stays open in *kept for the task's standard input.
struct Spawn {
    int word;
    int task_id;
    std::string command;
};

std::vector<int> request(const std::string& path, const Spawn& spawn, int* kept) {
    std::vector<int> replies;
    *kept = qvharness::passConnection(path, spawn.word);
    if (*kept < 0) return replies;
    FileDesc connection(dup(*kept));
    connection.limitTo(20);
    QvStream stream(&connection, XDR_ENCODE);
    int id = spawn.task_id;
    string command(spawn.command.c_str());
    bool sent = (spawn.word == 130 || stream.route(id)) && stream.route(command) && stream.endofrecord(TRUE);
    stream.decode();
    for (int i = 0; sent && i < (spawn.word == 130 ? 2 : 1); i++) {
        int code = 0;
        if (!stream.route(code) || !stream.skiprecord()) break;
        replies.push_back(code);
    }
    return replies;
}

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
    if (step != nullptr) {
        ContextList<Node>::cursor_t nc = nullptr;
        for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
            ContextList<Task>::cursor_t tc = nullptr;
            for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
                ContextList<TaskInstance>::cursor_t ic = nullptr;
                for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
                    pids.push_back(ti->getProcIds().size() > 0 ? ti->getProcIds()[0] : 0);
            }
        }
    }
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
