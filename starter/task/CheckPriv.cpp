// The privilege probe: before the step is reported ready, the probe program
// beside the starter opens the step's standard files as the owner, and its
// exit code says which one it could not open.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/FileDesc.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/TextFunctions.h"

namespace {

// "<directory of the STARTER setting>/privprobe", or beside the running
// starter when the setting is empty; "" when neither has a directory.
string probePath() {
    QvCluster* cluster = QvConfig::this_cluster;
    string starter = cluster != nullptr ? cluster->text("STARTER") : string();
    char own[PATH_MAX + 1];
    if (starter.empty()) {
        // readlink adds no terminator; it may fill PATH_MAX bytes, and the extra byte in own
        // leaves room for the null written below.
        ssize_t n = readlink("/proc/self/exe", own, PATH_MAX);
        if (n > 0) {
            own[n] = '\0';
            starter = own;
        }
    }
    char directory[10240];
    // A null result becomes an empty path, which runCheckPriv reports as ENOENT instead of
    // forking.
    if (dirname_qv(starter.c_str(), directory, sizeof(directory)) == nullptr) return string();
    return string(directory) + "/privprobe";
}

}  // namespace

// Starts the probe and collects what it writes to its error output; the exit itself is judged
// later by checkPrivExit, which uses the message_buffer filled here. A restart from a checkpoint
// skips the probe and goes straight to setupComplete. Returns 0 once the probe has run to the end
// of its error output, and 1 when it could not be started, after the step was rejected through
// stepError.
int JobMgr::runCheckPriv() {
    StepVars& vars = *the_step->stepVars();
    if (vars.flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) return setupComplete();
    const char* step = Starter::step_id.c_str();
    StarterProcess* probe = new StarterProcess(StarterProcess::CHECK_PRIV, this);
    string path = probePath();
    const char* argv[] = {"privprobe", vars.initialDir().c_str(), vars.input().c_str(), vars.output().c_str(),
                          vars.error().c_str(), nullptr};
    dprintfx(D_JOB, "%s Using execv to start privprobe program, \"%s\".\n", step, path.c_str());
    // Looked up here, so the child takes the owner's groups from the record.
    Credential* owner = the_job->credential();
    if (owner != nullptr) owner->verifyUid();
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    int rc = -1;
    if (!path.empty()) {
        // Root for the fork, so that the child can take the owner's ids.
        EffectiveIdentity::setEuid(0);
        rc = probe->open(nullptr, fds, path.c_str(), argv);
        // Kept across unsetEuid, which could overwrite the reason the start failed before it is
        // reported below.
        int err = errno;
        EffectiveIdentity::unsetEuid();
        errno = err;
    } else {
        errno = ENOENT;
    }
    if (rc != 0) {
        int err = errno;
        delete probe;
        string message;
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n",
                     comp_name, "check privilege program", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    // Listed only after a successful start, so the failure path above can delete the probe without
    // leaving a dangling pointer in the list.
    process_list.insert_first(probe);
    delete fds[0];
    delete fds[1];
    message_buffer = "";
    if (fds[2] != nullptr) {
        char chunk[132];
        // Blocks until end of file or a read error, so the whole text is in message_buffer before
        // the exit is handled. The chunk has no terminator, hence the explicit length.
        for (;;) {
            ssize_t n = fds[2]->read(chunk, sizeof(chunk));
            if (n <= 0) break;
            message_buffer += string(chunk, (int)n);
        }
    }
    delete fds[2];
    return 0;
}

// Takes the owner's identity in the child. The group ids and group list come before the user ids,
// because a process that has given up root can no longer change them. A missing owner or a failed
// step exits with 1, which checkPrivExit reports as "Cannot set user credentials".
void JobMgr::initCheckPriv() {
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    if (owner == nullptr || owner->setUserRgidEgid() != 0 || owner->setGroups() != 0 || owner->setUserRuidEuid() != 0)
        StarterProcess::childExit(1);
    setUmask();
}

// Turns the probe's end into the step's next move: code 0 continues with setupComplete, anything
// else rejects the step and returns 1. The process is taken off the list before it is deleted
// here, so the caller must not use it afterwards.
int JobMgr::checkPrivExit(StarterProcess* process) {
    const char* step = Starter::step_id.c_str();
    Status* record = status_mgr->statusRec();
    exit_timer.cancel();
    process_list.delete_elem(process);
    int status = process->waitStatus();
    // The exit code is one byte of the wait status, so negative codes need their sign back: a
    // probe that exits with -2 shows up as 254, and 254 - 256 = -2.
    int code = (status >> 8) & 255;
    if (code > 128) code -= 256;
    int signal = status & 127;
    dprintfx(D_JOB, "%s privprobe program process (%d) exited, process_count=%d.\n", step, process->startedPid(),
             process_list.size());
    dprintfx(D_ALWAYS, "%s privprobe program exited, termsig = %d, coredump = %d, retcode = %d\n", step, signal,
             status & 128, code);
    delete process;
    // A step that has already terminated is only cleaned up; its state is not replaced by a
    // rejection.
    if (record != nullptr && record->isTerminated()) {
        cleanupJob();
        return 1;
    }
    string message;
    if (signal != 0) {
        dprintfx(D_ALWAYS, "%s The privprobe program exited with signal %d.\n", step, signal);
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 25,
                     "%s: Unable to validate privileges for stdio.\n", comp_name);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    if (code == 0) return setupComplete();
    string supplement;
    if (the_job->credential() != nullptr) the_job->credential()->getSupplimentalMsg(comp_name, supplement);
    static const char* const kinds[] = {"stdin", "stdout", "stderr"};
    if (code == 1) {
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 19, "%s: Cannot set user credentials.\n",
                     comp_name);
    } else if (code == 2) {
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 25,
                     "%s: Unable to validate privileges for stdio.\n", comp_name);
    } else if (code <= -1 && code >= -3) {
        // Codes -1, -2 and -3 pick the file: -2 gives kinds[1], "stdout". The text the probe wrote
        // explains why.
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 24, "%s: Cannot open %s file. %s\n", comp_name,
                     kinds[-code - 1], message_buffer.c_str());
        message += supplement;
    } else {
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 25,
                     "%s: Unable to validate privileges for stdio.\n", comp_name);
        message += supplement;
    }
    stepError(message, Status::STATE_REJECTED);
    return 1;
}
