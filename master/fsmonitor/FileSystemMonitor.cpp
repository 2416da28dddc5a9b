/*
 * Finds or builds the monitor of a directory's file system and, at each check, turns fresh statfs
 * figures into one number for the thresholds. Both create functions go through findOrMake, which
 * compares file system identities within the caller's list. A check then runs refresh, describe
 * and checkThreshholds in that order, and stops after refresh when statfs fails. The caller's list
 * and the class-wide list are separate: only the second is guarded by monitorsLock.
 */
#include "FileSystemMonitor.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "thread/Env.h"
#include "thread/Mutex.h"
#include "util/Dprintf.h"
#include "util/ScaledNumber.h"
#include "util/StoreFiles.h"

UiList<FileSystemMonitor> FileSystemMonitor::_monitors;

namespace {

Mutex& monitorsLock() {
    // Made at first use and never deleted, so monitors destroyed late in the process's exit still
    // find a live lock.
    static Mutex* lock = new Mutex();
    return *lock;
}

int statfsOf(const string& dir, struct statfs* st) { return Env::current().files()->statfs(dir.c_str(), st); }

// What tells the two kinds apart in create's messages.
struct Kind {
    const char* signature;
    const char* class_name;
    bool inode;
};

template <class Monitor>
FileSystemMonitor* findOrMake(const Kind& kind, const string& dir, UiList<FileSystemMonitor>& list) {
    struct statfs st;
    if (statfsOf(dir, &st) != 0) {
        // Saved before logging, since the calls made to write the message may change errno.
        int error = errno;
        dprintfx(D_ALWAYS, "%s: statfs failed trying to locate a %s for %s.\nError was %s\n", kind.signature,
                 kind.class_name, dir.c_str(), strerror(error));
        return nullptr;
    }
    // Decided before the search, so such a directory neither joins an existing inode monitor nor
    // makes a new one.
    if (kind.inode && st.f_type == FileSystemInodeMonitor::UNLIMITED_INODES_TYPE) {
        dprintfx(D_ALWAYS,
                 "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem which does not "
                 "limit the number of inodes.\n",
                 dir.c_str());
        return nullptr;
    }
    if (kind.inode)
        dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x.  Type is %x\n", kind.signature, dir.c_str(),
                 st.f_fsid.__val[0], st.f_fsid.__val[1], (unsigned)st.f_type);
    else
        dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x\n", kind.signature, dir.c_str(),
                 st.f_fsid.__val[0], st.f_fsid.__val[1]);
    UiList<FileSystemMonitor>::cursor_t cursor = 0;
    while (FileSystemMonitor* monitor = list.next(cursor)) {
        // The identity compared is the one the monitor's own statfs read. With a monitor of
        // identity 1-2 in the list, a directory that answers 1-2 is added to it, and one that
        // answers 7-2 gets a new monitor.
        if (monitor->fileSystem() == st.f_fsid) {
            monitor->addDir(dir);
            return monitor;
        }
    }
    dprintfx(D_FULLDEBUG, "%s: creating new %s\n", kind.signature, kind.class_name);
    FileSystemMonitor* made = new Monitor(dir);
    list.insert_last(made);
    return made;
}

}  // namespace

bool operator==(const __fsid_t& a, const __fsid_t& b) { return a.__val[0] == b.__val[0] && a.__val[1] == b.__val[1]; }

FileSystemMonitor::FileSystemMonitor(const string& dir) {
    // Gives the identity a defined value even when the refresh below fails, whose result the
    // constructor does not look at.
    memset(&_fs_info, 0, sizeof _fs_info);
    _directories.insert(dir);
    {
        MutexLock hold(monitorsLock());
        _monitors.insert_last(this);
    }
    refresh();
}

FileSystemMonitor::~FileSystemMonitor() {
    {
        MutexLock hold(monitorsLock());
        _monitors.delete_elem(this);
    }
    while (Threshhold* threshhold = _threshholds.delete_first()) delete threshhold;
}

int FileSystemMonitor::liveMonitors() {
    MutexLock hold(monitorsLock());
    return _monitors.size();
}

void FileSystemMonitor::addDir(const string& dir) {
    if (!_directories.find(dir)) _directories.insert(dir);
}

void FileSystemMonitor::addThreshhold(Threshhold* threshhold) { _threshholds.insert_last(threshhold); }

int FileSystemMonitor::refresh() {
    if (_directories.size() == 0) return 1;
    // One directory is enough, because findOrMake adds a directory only to a monitor of the same
    // file system.
    return statfsOf(_directories[0], &_fs_info) == 0 ? 1 : 0;
}

// The expansion declares its own cursor and loop, so it can stand only once in a function body.
#define QV_EACH_THRESHHOLD(call)                                          \
    UiList<Threshhold>::cursor_t cursor = 0;                              \
    while (Threshhold* threshhold = _threshholds.next(cursor)) threshhold->call

void FileSystemMonitor::setLogs(int on) { QV_EACH_THRESHHOLD(setLogs(on)); }
void FileSystemMonitor::setSavelogs(int on) { QV_EACH_THRESHHOLD(setSavelogs(on)); }
void FileSystemMonitor::setSchedd(int on) { QV_EACH_THRESHHOLD(setSchedd(on)); }
void FileSystemMonitor::setStartd(int on) { QV_EACH_THRESHHOLD(setStartd(on)); }
void FileSystemMonitor::setHistory(int on) { QV_EACH_THRESHHOLD(setHistory(on)); }
void FileSystemMonitor::setReservationHistory(int on) { QV_EACH_THRESHHOLD(setReservationHistory(on)); }
void FileSystemMonitor::checkThreshholds(int64_t value) { QV_EACH_THRESHHOLD(check(value, _msg)); }

#undef QV_EACH_THRESHHOLD

void FileSystemMonitor::describe() {
    // The text is built once and kept: a directory added after the first successful check does not
    // appear in it.
    if (!_msg.empty()) return;
    string identity;
    // Both words are in hexadecimal, so an identity of 26 and 2 reads "1a 2".
    identity.sprintf("%x %x", _fs_info.f_fsid.__val[0], _fs_info.f_fsid.__val[1]);
    _msg = "Filesystem ID = " + identity + "\nDirectory(ies) =";
    for (int i = 0; i < _directories.size(); i++) {
        if (i > 0) _msg += ", ";
        _msg += _directories[i];
    }
}

FileSystemMonitor* FileSystemSizeMonitor::create(const string& dir, UiList<FileSystemMonitor>& list) {
    // The signature is taken here because inside the shared template it would name findOrMake
    // rather than this function.
    static const Kind kind = {__PRETTY_FUNCTION__, "FileSystemSizeMonitor", false};
    return findOrMake<FileSystemSizeMonitor>(kind, dir, list);
}

FileSystemMonitor* FileSystemInodeMonitor::create(const string& dir, UiList<FileSystemMonitor>& list) {
    static const Kind kind = {__PRETTY_FUNCTION__, "FileSystemInodeMonitor", true};
    return findOrMake<FileSystemInodeMonitor>(kind, dir, list);
}

namespace {

// A failed refresh: the thresholds keep their state until the next pass.
void refreshFailed(const char* signature, const string& dir) {
    int error = errno;
    dprintfx(D_ALWAYS, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n", signature,
             dir.c_str(), strerror(error));
}

}  // namespace

void FileSystemSizeMonitor::check() {
    if (!refresh()) {
        // Index 0 exists here: refresh reports failure only after asking the first directory.
        // Nothing may come between the two calls that could change errno, which refreshFailed
        // reads.
        refreshFailed(__PRETTY_FUNCTION__, _directories[0]);
        return;
    }
    describe();
    // Multiplied as unsigned 64-bit values, then capped, so that a large result does not turn
    // negative and look like a shortage. Blocks of 1024 bytes with 600 free give 614400.
    uint64_t bytes = (uint64_t)_fs_info.f_bsize * (uint64_t)_fs_info.f_bfree;
    int64_t value = bytes > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)bytes;
    ScaledNumber shown(value);
    shown.createUnitLabels("B");
    dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s bytes\n", __PRETTY_FUNCTION__, _msg.c_str(),
             shown.format(ScaledNumber::DECIMAL).c_str());
    checkThreshholds(value);
}

void FileSystemInodeMonitor::check() {
    if (!refresh()) {
        refreshFailed(__PRETTY_FUNCTION__, _directories[0]);
        return;
    }
    describe();
    // Capped like the byte count: a free count above INT64_MAX must not become negative and fall
    // below every lower value.
    int64_t value = _fs_info.f_ffree > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)_fs_info.f_ffree;
    ScaledNumber shown(value);
    shown.createUnitLabels("");
    dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s\n", __PRETTY_FUNCTION__, _msg.c_str(),
             shown.format(ScaledNumber::DECIMAL).c_str());
    checkThreshholds(value);
}
