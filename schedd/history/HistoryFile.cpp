/*
 * Opens, ships and closes one accounting file, with a semaphore guarding its descriptor. init
 * takes the lock for write and leaves it held whatever it returns, so a matching complete must
 * follow even after -2 or -1. Between the two the caller reads through the descriptor; complete
 * may empty the file, then closes it or leaves it open, and unlocks. Each open drops the old
 * descriptor first, so a file replaced at the path is picked up by the next init. A failed open
 * shows as a null descriptor, a failed append as a mail.
 */
#include "HistoryFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WmDaemon.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "fwork/FileDesc.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"

namespace {

const char* const HISTORY_LOCK = "History File Lock";
const int DEFAULT_MODE = 0660;

}  // namespace

HistoryFile::HistoryFile(const string& path)
    : history_file(path),
      history_mode(QvConfig::this_cluster != nullptr
                       ? QvConfig::this_cluster->CheckSetHistoryPermission()
                       : DEFAULT_MODE) {}

// Named with its class because a virtual call made from a destructor cannot reach a subclass's
// close, whose part of the object is already gone.
HistoryFile::~HistoryFile() { HistoryFile::close(); }

void HistoryFile::open() {
    close();
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // The old descriptor is closed by now, so during shutdown the file stays closed and init
    // answers -2.
    if (daemon != nullptr && daemon->shuttingDown()) return;
    const char* path = history_file.c_str();
    dprintfx(D_JOB, "%s: Attempting to open %s with permission %03o\n",
             "virtual void HistoryFile::open()", path, history_mode);
    // The daemon runs as root: a link planted at the path is refused, and
    // the mode is set on what was opened, never on whatever a name points at.
    historyFd = FileDesc::open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, history_mode);
    if (historyFd == nullptr) {
        dprintfx(D_ALWAYS, "Cannot open history file %s. errno = %d\n", path, errno);
        return;
    }
    // Also what the umask took off a file made just now.
    if (fchmod(historyFd->fd(), history_mode) != 0) {
        char octal[8];
        snprintf(octal, sizeof(octal), "%03o", history_mode);
        dprintfx(D_ALWAYS | D_CATALOG, 1, 24,
                 "%1$s: 2512-031 Cannot change mode on file %2$s to %3$s.\n", dprintf_command(),
                 path, octal);
    }
}

void HistoryFile::close() {
    delete historyFd;
    historyFd = nullptr;
}

int HistoryFile::append(Context*) { return 0; }

int HistoryFile::init() {
    SEM_WRITE_LOCK(lock, HISTORY_LOCK);
    open();
    if (historyFd == nullptr) return -2;
    // The offset at the end is the size, so this test catches an empty file, where it is 0, and a
    // negative result.
    if (historyFd->lseek(0, SEEK_END) < 1) return -1;
    historyFd->lseek(0, SEEK_SET);
    return 1;
}

void HistoryFile::complete(int truncate) {
    // O_APPEND puts the next write at the new end, offset 0, so emptying the file leaves no gap
    // before later records.
    if (truncate != 0 && historyFd != nullptr && ftruncate(historyFd->fd(), 0) != 0)
        dprintfx(D_ALWAYS, "Cannot truncate history file %s. errno = %d\n", history_file.c_str(),
                 errno);
    if (!acctEnabled()) close();
    SEM_UNLOCK(lock, HISTORY_LOCK);
}

int HistoryFile::acctEnabled() { return 0; }

void HistoryFile::openLocked(const char* label) {
    SEM_WRITE_LOCK(lock, label);
    open();
    SEM_UNLOCK(lock, label);
}

void HistoryFile::closeLocked(const char* label) {
    SEM_WRITE_LOCK(lock, label);
    close();
    SEM_UNLOCK(lock, label);
}

void HistoryFile::mailAppendFailure(const string& error_line, int disabled_number,
                                    const char* disabled_text) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr) return;
    string host = daemon->myHostName();
    string body = error_line, line;
    dprintfToBuf(line, D_ALWAYS | D_CATALOG, 21, disabled_number, disabled_text,
                 dprintf_command(), host.c_str());
    body += line;
    dprintfToBuf(line, D_ALWAYS | D_CATALOG, 21, 64,
                 "%s: Re-enable with: qvrctl -h %s reconfig or qvrctl -h %s recycle.\n",
                 dprintf_command(), host.c_str(), host.c_str());
    body += line;

    std::shared_ptr<const Configuration> config = daemon->configuration();
    string recipients;
    if (config) {
        for (const string& name : config->list("QUIVR_ADMIN")) {
            recipients += name;
            recipients += " ";
        }
    }
    string subject;
    dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 61, "%s: Problem with history file.",
                 dprintf_command());
    LocalMailer mail;
    if (mail.initialize(recipients, string(), subject) != 0) return;
    // The body is passed as an argument, so a percent sign in it is not read as a format.
    mail.append_line("%s", body.c_str());
    mail.send();
}
