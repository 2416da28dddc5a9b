/*
 * Writes and removes the small files that each hold one manager's name. writeManagerRecord()
 * builds the record in a ".new" file beside the target and renames it into place, so a reader
 * finds either the old record or the complete new one. All file operations go through the
 * StoreFiles of the current Env. The public functions at the end just pair a record file name with
 * the shared writer or remover.
 */
#include "util/ManagerRecordFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>

#include "thread/Env.h"
#include "util/StoreFiles.h"

const char* const RESD_RECORD_FILE = "Quivr_RESD";
const char* const REGMGR_RECORD_FILE = "Quivr_REGMGR";

namespace {

// Sets errno itself, so a caller can return -1 straight away.
bool usableFolder(const char* dir) {
    if (dir != nullptr && dir[0] != '\0') return true;
    errno = EINVAL;
    return false;
}

// Writes all of `length` bytes; false with errno set.
bool writeAll(StoreFiles* files, int fd, const char* data, size_t length) {
    // Serves as both the index into data and the file offset, so a short write resumes exactly
    // where it ended.
    off_t at = 0;
    while ((size_t)at < length) {
        ssize_t n = files->pwrite(fd, data + at, length - at, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

int writeManagerRecord(const char* dir, const char* file, const char* name) {
    if (!usableFolder(dir) || file == nullptr || name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    StoreFiles* files = Env::current().files();
    std::string path = std::string(dir) + "/" + file;
    std::string aside = path + ".new";
    // A leftover aside copy (or anything planted at its name) goes first;
    // the exclusive create then never follows a link.
    if (files->unlink(aside.c_str()) != 0 && errno != ENOENT) return -1;
    int fd = files->open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // A longer name is cut to CM_RECORD_MAX bytes. No terminator or newline is written, and an
    // empty name gives an empty file.
    size_t length = strnlen(name, CM_RECORD_MAX);
    // fchmod() is needed because the mode given to open() is reduced by the umask. fsync() comes
    // before the rename, so the bytes are flushed before the record's name points at them.
    bool written = files->fchmod(fd, 0644) == 0 && writeAll(files, fd, name, length) && files->fsync(fd) == 0;
    // close() may overwrite the errno of the step that failed.
    int saved = errno;
    files->close(fd);
    // The rename replaces whatever is at the name, a link included, and
    // never writes through it.
    if (written && files->rename(aside.c_str(), path.c_str()) == 0) return 0;
    // After a failed rename errno is already the right one. Either way it is then kept across the
    // unlink() that clears the aside file.
    if (!written) errno = saved;
    saved = errno;
    files->unlink(aside.c_str());
    errno = saved;
    return -1;
}

int removeManagerRecord(const char* dir, const char* file) {
    if (!usableFolder(dir) || file == nullptr) return -1;
    std::string path = std::string(dir) + "/" + file;
    // A record that is already gone counts as removed, so a second call succeeds too.
    if (Env::current().files()->unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

int write_cm_rec(const char* dir, const char* name) { return writeManagerRecord(dir, CM_RECORD_FILE, name); }
int write_resd_rec(const char* dir, const char* name) { return writeManagerRecord(dir, RESD_RECORD_FILE, name); }
int write_regmgr_rec(const char* dir, const char* name) {
    return writeManagerRecord(dir, REGMGR_RECORD_FILE, name);
}
int remove_cm_rec(const char* dir) { return removeManagerRecord(dir, CM_RECORD_FILE); }
int remove_resd_rec(const char* dir) { return removeManagerRecord(dir, RESD_RECORD_FILE); }
int remove_regmgr_rec(const char* dir) { return removeManagerRecord(dir, REGMGR_RECORD_FILE); }
