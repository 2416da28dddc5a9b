// Signals to a child or its process group, and the step's freezer group
// that every child joins and that is thawed before each signal.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "StarterProcess.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/ProcessMgr.h"
#include "util/StoreFiles.h"

namespace {

// The group's files exist when the group does: a missing one, or a link,
// is a failure, never a file made as root under a folder from the command
// line.
int openGroupFile(const string& path, int flags) {
    return Env::current().files()->open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0);
}

}  // namespace

bool StarterProcess::processTracking() {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster != nullptr && cluster->processTrackingEnabled();
}

string StarterProcess::freezerGroup() {
    Starter* starter = Starter::theStarter;
    if (starter == nullptr) return string();
    return starter->getFreezerDir() + "/" + starter->get_startd_pid() + "/" + starter->get_starter_pid();
}

int StarterProcess::process_tracking_register_child(int pid) {
    const char* who = "int StarterProcess::process_tracking_register_child(int)";
    string path = freezerGroup() + "/tasks";
    StoreFiles* files = Env::current().files();
    int rc = 0;
    EffectiveIdentity::setEuid(0);
    int fd = openGroupFile(path, O_WRONLY | O_APPEND);
    if (fd < 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s: Can not open file %s, errno=%d [%s]\n", who, path.c_str(), err, strerror(err));
        rc = -1;
    } else {
        char line[32];
        int length = snprintf(line, sizeof(line), "%d\n", pid);
        if (files->write(fd, line, (size_t)length) < 1) {
            int err = errno;
            dprintfx(D_ALWAYS, "%s: Can not write file %s with pid = %d, errno=%d [%s]\n", who, path.c_str(), pid,
                     err, strerror(err));
            rc = -1;
        }
        files->close(fd);
    }
    EffectiveIdentity::unsetEuid();
    dprintfx(D_FULLDEBUG, "%s: write pid %d of the child process to file %s\n", who, pid, path.c_str());
    return rc;
}

void StarterProcess::process_tracking_resume_for_sig() {
    const char* who = "void StarterProcess::process_tracking_resume_for_sig()";
    string path = freezerGroup() + "/freezer.state";
    StoreFiles* files = Env::current().files();
    int written = -1;
    EffectiveIdentity::setEuid(0);
    int fd = openGroupFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s: Failed to open %s, errno=%d [%s]\n", who, path.c_str(), err, strerror(err));
    } else {
        written = (int)files->write(fd, "THAWED\n", 7);
        if (written < 1) {
            int err = errno;
            dprintfx(D_ALWAYS, "%s: Can not write THAWED to file %s, rc = %d, errno=%d [%s]\n", who, path.c_str(),
                     written, err, strerror(err));
        }
        files->close(fd);
    }
    EffectiveIdentity::unsetEuid();
    dprintfx(D_FULLDEBUG, "%s: write THAWED to file %s, return code %d\n", who, path.c_str(), written);
}

namespace {

// Both go to the child through the process manager, under its table lock:
// a child it has reaped has no pid any more (its number may be another
// process's by then), and a signal to -1 as root would reach every process.
// SIGCONT goes first, so a stopped child can act on the signal; as root.
int sendWithCont(Process* process, bool group, int sig) {
    ProcessMgr* manager = Process::manager;
    EffectiveIdentity::setEuid(0);
    int rc = 0;
    if (sig != SIGCONT) rc = group ? manager->signalGroup(process, SIGCONT) : manager->signalChild(process, SIGCONT);
    if (rc == 0) rc = group ? manager->signalGroup(process, sig) : manager->signalChild(process, sig);
    int err = errno;
    EffectiveIdentity::unsetEuid();
    errno = err;
    return rc;
}

}  // namespace

int StarterProcess::signalProcess(int sig) {
    if (processTracking()) process_tracking_resume_for_sig();
    return sendWithCont(this, false, sig);
}

int StarterProcess::signalProcessGroup(int sig) {
    if (processTracking()) process_tracking_resume_for_sig();
    // A child that left the group it led (or never led one) gets it alone.
    int leader = pid();
    bool leads = leader > 0 && getpgid(leader) == leader;
    return sendWithCont(this, leads, sig);
}
