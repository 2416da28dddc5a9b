// A step's sshd on request: a program of the step asks through the start
// daemon's passed connection, and the starter starts "/usr/sbin/sshd" as
// root on the first free port of SSHD_PORTS, as a task process bound to a
// ready task instance, and answers the port once the sshd's pid file is
// there. The answers: the port, -9 (the step is terminated), -7 (no ready
// instance), -8 (no free port, or no pid file in time); none when the sshd
// could not be started, since then the step ends.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobMgr.h"
#include "PrivilegedEnvironment.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "environment/Environment.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/NetRecordStream.h"
#include "fwork/QvNetProcess.h"
#include "job/Status.h"
#include "status/StatusMgr.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/StoreFiles.h"

namespace {
const char SSHD_PROGRAM[] = "/usr/sbin/sshd";
const int NO_READY_INSTANCE = -7;
const int NO_PORT = -8;  // -ENOEXEC
const int TERMINATED = -9;
const int PID_FILE_TRIES = 10;
const long PID_FILE_PAUSE_MS = 100;

void answer(NetRecordStream& stream, int value) {
    stream.encode();
    // A requester that went away is not reported.
    if (stream.route(value)) stream.endofrecord(TRUE);
}

// The sshd writes its pid file once it listens: the wait is bounded, and
// its pauses go through the Env's clock.
bool pidFileAppears(const char* comp_name, const string& path) {
    for (int tries = 0; tries < PID_FILE_TRIES; tries++) {
        struct stat st;
        if (Env::current().files()->stat(path.c_str(), &st) == 0) return true;
        if (errno != ENOENT) continue;
        dprintfx(D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 27, "%1$s: 2512-034 File %2$s not found.\n", comp_name,
                 path.c_str());
        Env::current().sleepMs(PID_FILE_PAUSE_MS);
    }
    return false;
}
}  // namespace

int JobMgr::findSSHDportToUse() {
    QvCluster* cluster = QvConfig::this_cluster;
    std::vector<string> ports = cluster != nullptr ? cluster->list("SSHD_PORTS") : std::vector<string>();
    for (const string& text : ports) {
        char* end = nullptr;
        long port = strtol(text.c_str(), &end, 10);
        // A word that is not a port cannot be one the sshd listens on.
        if (end == text.c_str() || *end != '\0' || port <= 0 || port > 65535) continue;
        if (QvNetProcess::theQvNetProcess != nullptr && QvNetProcess::theQvNetProcess->daemon_running((int)port) == 0)
            return (int)port;
    }
    return NO_PORT;
}

void JobMgr::runSSHD(int fd) {
    const char* step = Starter::step_id.c_str();
    FileDesc* connection = new FileDesc(fd);
    // A requester that stalls must not hold the starter's only thread.
    connection->limitTo(InboundLimits::current().first_header_seconds);
    NetRecordStream* stream = new NetRecordStream(connection, XDR_DECODE);
    stream->skiprecord();
    connection->clearDeadline();
    int result = NO_PORT;
    Status* record = status_mgr->statusRec();
    TaskInstance* instance = nullptr;
    if (record != nullptr && record->isTerminated()) {
        dprintfx(D_ALWAYS, "%s Request to start task failed, step is already terminated.\n", step);
        result = TERMINATED;
    } else if ((instance = findTaskInstance(TaskInstance::STATE_READY)) == nullptr) {
        dprintfx(D_ALWAYS, "%s Request to start task failed, no tasks are in ready state.\n", step);
        result = NO_READY_INSTANCE;
    } else {
        int port = findSSHDportToUse();
        if (port < 0) {
            dprintfx(D_ALWAYS, "%s: No port was available to use for the sshd process.\n",
                     "virtual void JobMgr::runSSHD(int)");
        } else {
            string pid_file = string("/var/run/sshd.Quivr.") + Starter::step_id + ".pid";
            string port_text((long long)port);
            TaskProcess* sshd = new TaskProcess(StarterProcess::SSHD, this, instance);
            // The log's form of the command; the sshd itself runs from the
            // argument vector, with no shell between.
            sshd->task_cmd = string(SSHD_PROGRAM) + " -p " + port_text + " -o PidFile=" + pid_file + " -D";
            sshd->program = SSHD_PROGRAM;
            string pid_option = string("PidFile=") + pid_file;
            char* argv[] = {const_cast<char*>(SSHD_PROGRAM), const_cast<char*>("-p"),
                            const_cast<char*>(port_text.c_str()), const_cast<char*>("-o"),
                            const_cast<char*>(pid_option.c_str()), const_cast<char*>("-D"), nullptr};
            // Root must not run with the owner's loader or shell variables.
            char** assembled = environment->getTaskEnv();
            char** envp = privilegedEnvironment(assembled);
            int rc = envp != nullptr ? sshd->setpenv(nullptr, -1, nullptr, "root", 41, envp, argv) : -1;
            int err = envp != nullptr ? errno : ENOMEM;
            free(envp);
            delete[] assembled;
            if (rc < 0) {
                delete sshd;
                string message;
                dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 18,
                             "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "parallel task", err,
                             strerror(err));
                stream->close();
                delete stream;
                delete connection;
                stepError(message, Status::STATE_REJECTED);
                return;
            }
            process_list.insert_first(sshd);
            instance->taskProcess(sshd);
            dprintfx(D_ALWAYS, "%s sshd process started, command = %s (pid=%d process count=%d).\n", step,
                     sshd->task_cmd.c_str(), sshd->startedPid(), process_list.size());
            status_mgr->mpichTaskStarted(instance);
            result = pidFileAppears(comp_name, pid_file) ? port : NO_PORT;
        }
    }
    connection->limitTo(InboundLimits::current().first_header_seconds);
    answer(*stream, result);
    stream->close();
    delete stream;
    delete connection;
}

void JobMgr::initSSHD() {
    if (setreuid(0, 0) != 0) StarterProcess::childExit(-1);
    setpgid(0, getpid());
    for (int fd = 0; fd < 256; fd++) close(fd);
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_WRONLY);
    open("/dev/null", O_WRONLY);
}
