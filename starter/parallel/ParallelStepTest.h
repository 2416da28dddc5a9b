// The parallel step tests' fixture: the real starter on hostB (the master
// task and task 0) and on hostC (tasks 1 and 2), each run as root by its
// machine's fake start daemon with a COMM and EXECUTE of its own; the test
// plays the job-queue daemon on hostA (the full job on 88) and the
// parallel environment (the spawn requests over passed connections).
#ifndef QV_STARTER_PARALLEL_STEP_TEST_H
#define QV_STARTER_PARALLEL_STEP_TEST_H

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

namespace paralleltest {

using qvharness::FakePeer;
using qvharness::LogWatch;
using qvharness::StarterJob;

inline uid_t uidOf(const char* name) {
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
        // A starter with a step outlives its start daemon: the ones this
        // test ran, and their children, end here.
        for (pid_t pid : ran) {
            std::string children = qvharness::readWhole("/proc/" + std::to_string(pid) + "/task/" +
                                                        std::to_string(pid) + "/children");
            if (qvharness::readWhole("/proc/" + std::to_string(pid) + "/cmdline").find("Quivr_starter") ==
                std::string::npos)
                continue;
            for (size_t at = 0; at < children.size();) {
                size_t end = children.find(' ', at);
                if (end == std::string::npos) end = children.size();
                if (end > at) kill(std::stoi(children.substr(at, end - at)), SIGKILL);
                at = end + 1;
            }
            kill(pid, SIGKILL);
        }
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
        if (pid > 0) ran.push_back(pid);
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
    std::vector<pid_t> ran;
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

inline std::vector<int> request(const std::string& path, const Spawn& spawn, int* kept) {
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

}  // namespace paralleltest

#endif
