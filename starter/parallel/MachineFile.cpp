// The step's machine file: one line per host-list entry, in task-id order,
// in the execute directory. That directory is writable by job owners, so
// the file is opened without following a link and taken only when it is a
// plain file of the starter's effective user with one link.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ParallelMgr.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "environment/Environment.h"
#include "job/Step.h"
#include "util/Dprintf.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// Every byte of `text`, or false with errno.
bool writeAll(int fd, const string& text) {
    const char* at = text.c_str();
    size_t left = (size_t)text.length();
    // A write may take part of the text: if 4 of 10 bytes go out, the next round starts at byte 4
    // with 6 left. An interrupted call is repeated, and a return of 0 counts as failure so the
    // loop cannot spin. Empty text succeeds without a write.
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= (size_t)n;
    }
    return true;
}
}  // namespace

string ParallelMgr::machineFilePath() const {
    string id = the_step != nullptr ? the_step->id() : string();
    // The id becomes part of one file name, so a slash, which would lead into another directory,
    // is refused. Callers have to treat the empty result as "no file".
    if (id.empty() || strchr(id.c_str(), '/') != nullptr || id == "." || id == "..") return string();
    QvCluster* cluster = QvConfig::this_cluster;
    string execute = cluster != nullptr ? cluster->get_execute_directory() : string();
    return execute + "/" + id + ".machinefile";
}

// The base call comes first because the list it leaves in host_list is what gets written and
// counted here.
void ParallelMgr::buildHostList() {
    dprintfx(D_COMMAND, "ParallelMgr::buildHostList: Enter\n");
    JobMgr::buildHostList();
    string path = machineFilePath();
    // Reported when there is no usable path and open is not tried.
    int err = EINVAL;
    int fd = -1;
    if (!path.empty()) {
        // There is no O_TRUNC: an existing file must keep its contents until the checks below have
        // accepted it.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        err = errno;
        struct stat st;
        if (fd >= 0) {
            // The checks use the open descriptor, not the path, so they hold for the very file
            // written later even if the name is replaced meanwhile.
            if (fstat(fd, &st) != 0) err = errno;
            else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) err = EEXIST;
            else err = 0;
            if (err != 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    if (fd < 0) {
        string message;
        dprintfToBuf(message, MESSAGE, 1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name,
                     path.empty() ? (the_step != nullptr ? the_step->id().c_str() : "") : path.c_str(), 0, err,
                     strerror(err));
        stepError(message, Status::STATE_REJECTED);
        dprintfx(D_COMMAND, "ParallelMgr::buildHostList: Exiting\n");
        return;
    }
    // Recorded once the file is accepted and before it is filled, so cleanupJob also removes a
    // partly written one.
    _machineFileName = path;
    string text;
    for (int i = 0; i < host_list.size(); i++) {
        // A null entry still yields an empty line, which keeps line numbers in step with list
        // positions.
        text += host_list[i] != nullptr ? host_list[i] : "";
        text += "\n";
    }
    // Truncating first keeps the tail of a longer, older list from surviving behind a shorter one.
    bool written = ftruncate(fd, 0) == 0 && writeAll(fd, text);
    if (!written)
        dprintfx(D_ALWAYS, "%s Cannot write the machine file %s. errno=%d [%s]\n", Starter::step_id.c_str(),
                 path.c_str(), errno, strerror(errno));
    // Counts entries, not distinct hosts: a host listed twice adds two.
    _totalTaskCount = host_list.size();
    // Sets the mode exactly, whatever the umask or an existing file's earlier mode.
    fchmod(fd, 0644);
    close(fd);
    dprintfx(D_JOB, "%s : TotalTaskCount: %d\n", "virtual void ParallelMgr::buildHostList()", _totalTaskCount);
    string variable = "QUIVR_HOSTFILE=" + path;
    environment->addUserVar(&variable);
    dprintfx(D_COMMAND, "ParallelMgr::buildHostList: Exiting\n");
}

// Works out the path again and compares it with the recorded one. A file that is already gone is
// not an error, and the base cleanup runs in every case.
void ParallelMgr::cleanupJob() {
    string path = machineFilePath();
    if (!path.empty()) {
        dprintfx(D_JOB, "%s: Removing machine file file: %s\n", "virtual void ParallelMgr::cleanupJob()",
                 path.c_str());
        // Only the file this starter wrote: a name it refused stays.
        if (path == _machineFileName && unlink(path.c_str()) != 0 && errno != ENOENT)
            dprintfx(D_ALWAYS, "%s Cannot remove the machine file %s. errno=%d [%s]\n", Starter::step_id.c_str(),
                     path.c_str(), errno, strerror(errno));
    }
    JobMgr::cleanupJob();
}
