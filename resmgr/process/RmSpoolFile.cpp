/*
 * Stores one list on disk as a single XDR record, under an fcntl lock that open() takes and
 * close() or the destructor drops. load() and save() return false unless the file is open. load()
 * remembers an undecodable record in `damaged`, and the next save() then keeps a copy before
 * replacing it. save() takes over the descriptor of the file it wrote, so the object stays open
 * and locked afterwards.
 */
#include "RmSpoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "fwork/QvStream.h"
#include "fwork/StoreFileDesc.h"
#include "sdo/QvListContext.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/StoreFiles.h"

namespace {

const int LOCK_ATTEMPTS = 5;
// Opens of a path renamed meanwhile by another process's save, within one
// attempt; each such save is quick, so a few suffice.
const int REOPENS_PER_ATTEMPT = 10;
const int FILE_MODE = 0660;

// Returns 0, or -1 with errno set. F_SETLK does not wait for another holder, so open() does its
// own pausing; only a call interrupted by a signal is repeated here.
int setLock(int fd, short type) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 means up to the end of the file however far it grows, so the lock covers bytes
    // written later.
    fl.l_len = 0;
    fl.l_pid = getpid();
    int rc;
    do {
        rc = fcntl(fd, F_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The list settings of the file's coding: refresh mode update or append,
// each list's own locate and owner flags.
void listSettings(QvStream& stream) {
    stream.refreshRoute(NetRecordStream::UPDATE_OR_APPEND);
    stream.routeListLocate(2);
    stream.routeListOwner(2);
}

std::string timeStamp() {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return text;
}

}  // namespace

RmSpoolFile::RmSpoolFile(const Texts& texts_, const char* filename, StoreFiles* files_)
    : texts(texts_),
      spool_directory("/tmp/spool"),
      file_name(filename),
      files(files_ != nullptr ? files_ : StoreFiles::system()),
      fd(nullptr),
      is_new(false),
      damaged(false) {}

// Deleting the descriptor closes it, which drops the lock.
RmSpoolFile::~RmSpoolFile() { delete fd; }

bool RmSpoolFile::openPath() {
    std::string where = path();
    is_new = false;
    // Without O_CREAT, success means the file was already there and is_new stays false; a single
    // open with O_CREAT could not tell the two cases apart.
    fd = StoreFileDesc::open(files, where.c_str(), O_RDWR, 0);
    if (fd == nullptr) {
        fd = StoreFileDesc::open(files, where.c_str(), O_RDWR | O_CREAT, FILE_MODE);
        is_new = fd != nullptr;
    }
    if (fd == nullptr) {
        dprintfx(D_ALWAYS, "Error opening file %s\n", where.c_str());
        return false;
    }
    return true;
}

// Compares device and inode, because a rename gives the path another inode while the descriptor
// stays on the old one. A path that cannot be examined counts as a mismatch.
bool RmSpoolFile::namesLockedFile() {
    struct stat held, named;
    if (fstat(fd->fd(), &held) != 0 || stat(path().c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// `damaged` is left alone, so a failed load followed by close, open and save still keeps the copy
// first.
void RmSpoolFile::dropFile() {
    delete fd;
    fd = nullptr;
    is_new = false;
}

bool RmSpoolFile::open() {
    if (fd != nullptr) return true;
    if (!openPath()) return false;
    std::string where = path();
    const char* who = texts.class_name;
    for (int attempt = 1; attempt <= LOCK_ATTEMPTS; attempt++) {
        dprintfx(D_FULLDEBUG, "%s::openFile() LOCK: Attempting to lock %s\n", who, where.c_str());
        bool locked = false;
        for (int reopen = 0; reopen <= REOPENS_PER_ATTEMPT; reopen++) {
            // A refused lock leaves the descriptor open for the next attempt. If the holder saves
            // and closes during the pause, that attempt locks the old inode, finds that the path
            // names another, and goes on to open and lock the new file.
            if (setLock(fd->fd(), F_WRLCK) != 0) break;
            if (namesLockedFile()) {
                locked = true;
                break;
            }
            // Another process's save put a new file under the name while we
            // waited for the old one's lock.
            dropFile();
            if (!openPath()) return false;
        }
        if (locked) {
            struct stat st;
            // The size is checked under the lock. An empty file must count as new, or load() would
            // fail on the missing version and mark it damaged.
            if (fstat(fd->fd(), &st) == 0 && st.st_size == 0) is_new = true;
            dprintfx(D_FULLDEBUG, "%s::openFile() LOCK: Acquired lock on %s\n", who,
                     where.c_str());
            return true;
        }
        dprintfx(D_FULLDEBUG, "%s::openFile() LOCK: Attempt %d out of %d to lock %s did not succeed\n",
                 who, attempt, LOCK_ATTEMPTS, where.c_str());
        BlockingScope waiting;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    dprintfx(D_FULLDEBUG, "%s::openFile() LOCK: Failed to acquire a lock on %s after %i attempts\n",
             who, where.c_str(), LOCK_ATTEMPTS);
    dprintfx(D_FULLDEBUG,
             "%s::openFile() LOCK: Make sure %s is not already locked by some other process\n", who,
             where.c_str());
    dropFile();
    return false;
}

bool RmSpoolFile::load(QvListContext& list) {
    if (fd == nullptr) return false;
    fd->lseek(0, SEEK_SET);
    dprintfx(D_FULLDEBUG, "%s", texts.loading);
    // An empty file holds no record yet: nothing to read, nothing damaged.
    if (is_new) return true;
    QvStream stream(fd, XDR_DECODE);
    listSettings(stream);
    int version = 0;
    bool ok = stream.route(version) != 0;
    if (!ok)
        dprintfx(D_ALWAYS, "%s::%s() ERROR routing version\n", texts.class_name, texts.load_name);
    if (ok) ok = list.routeFastPath(stream) != 0;
    if (!ok)
        dprintfx(D_ALWAYS, "%s::%s() ERROR routing registrations\n", texts.class_name,
                 texts.load_name);
    damaged = !ok;
    return ok;
}

bool RmSpoolFile::writeRecord(FileDesc* target, QvListContext& list) {
    QvStream stream(target, XDR_ENCODE);
    listSettings(stream);
    int version = QV_PROTOCOL_VERSION;
    bool ok = stream.route(version) != 0;
    if (!ok)
        dprintfx(D_ALWAYS, "%s::%s() ERROR routing version\n", texts.class_name, texts.save_name);
    if (ok) ok = list.routeFastPath(stream) != 0;
    if (!ok)
        dprintfx(D_ALWAYS, "%s::%s() ERROR routing registrations\n", texts.class_name,
                 texts.save_name);
    // The stream buffers its output, so a write error may show up only here; both results must be
    // good.
    bool ended = stream.endofrecord(TRUE) != 0;
    return ok && ended;
}

bool RmSpoolFile::keepDamagedCopy() {
    std::string copy = path() + ".damaged." + timeStamp();
    // A hard link gives the old bytes a second name without moving them, so the path stays valid
    // until the rename. link() fails if the copy's name exists, so an earlier copy is not
    // overwritten.
    if (::link(path().c_str(), copy.c_str()) == 0) {
        dprintfx(D_ALWAYS, "%s: %s could not be read; it is kept as %s.\n", texts.class_name,
                 path().c_str(), copy.c_str());
        return true;
    }
    int saved = errno;
    dprintfx(D_ALWAYS, "%s: %s could not be read and cannot be kept as %s: %s. It is not replaced.\n",
             texts.class_name, path().c_str(), copy.c_str(), strerror(saved));
    return false;
}

bool RmSpoolFile::save(QvListContext& list) {
    if (fd == nullptr) return false;
    dprintfx(D_FULLDEBUG, "%s", texts.saving);
    std::string where = path();
    std::string fresh = where + ".new";
    const char* who = texts.class_name;
    // O_TRUNC clears what an interrupted save may have left under the same ".new" name.
    StoreFileDesc* next =
        StoreFileDesc::open(files, fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC, FILE_MODE);
    if (next == nullptr) {
        dprintfx(D_ALWAYS, "%s::%s() ERROR cannot create %s: %s\n", who, texts.save_name,
                 fresh.c_str(), strerror(errno));
        return false;
    }
    // The new file is locked before it takes the name, so that the name
    // never stands for an unlocked file while this process works on it.
    const char* failed = nullptr;
    // The order matters: the data is synced before the rename, so the name cannot reach a record
    // that is not yet on disk, and the damaged copy is made while the path still names the old
    // file.
    if (setLock(next->fd(), F_WRLCK) != 0)
        failed = "lock";
    else if (!writeRecord(next, list))
        failed = "write";
    else if (next->fsync() != 0)
        failed = "sync";
    else if (damaged && !keepDamagedCopy())
        failed = "keep the damaged file before replacing";
    else if (files->rename(fresh.c_str(), where.c_str()) != 0)
        failed = "rename";
    if (failed != nullptr) {
        int saved = errno;
        dprintfx(D_ALWAYS, "%s::%s() ERROR cannot %s %s: %s; %s keeps its record.\n", who,
                 texts.save_name, failed, fresh.c_str(), strerror(saved), where.c_str());
        // The old descriptor, its lock and `damaged` are untouched, so the caller can try save()
        // again.
        files->unlink(fresh.c_str());
        delete next;
        return false;
    }
    // Closing the old file lets a waiting opener lock it. This comes after the rename, so
    // namesLockedFile() sends that opener to the new file.
    delete fd;
    fd = next;
    damaged = false;
    is_new = false;
    // The rename is a change to the directory, so it needs its own sync to survive a crash.
    if (files->syncDirectory(spool_directory.c_str()) != 0) {
        dprintfx(D_ALWAYS, "%s::%s() ERROR cannot sync the directory %s: %s\n", who,
                 texts.save_name, spool_directory.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void RmSpoolFile::close() {
    if (fd == nullptr) return;
    std::string where = path();
    // Closing would drop the lock anyway; unlocking first lets the result be logged, and the file
    // is closed either way.
    if (setLock(fd->fd(), F_UNLCK) == 0)
        dprintfx(D_FULLDEBUG, "%s::closeFile() LOCK: Released lock on %s\n", texts.class_name,
                 where.c_str());
    else
        dprintfx(D_ALWAYS, "%s::closeFile() LOCK: ERROR unlocking %s, reason: %s\n",
                 texts.class_name, where.c_str(), strerror(errno));
    dropFile();
}
