// Crash simulation under the object store; see the header.
#include "util/FaultInjectionFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

// A crashAt of -1 means no stop is set, and a zero fault counter means no fault is armed. The
// clock starts at 0 and moves only through advanceClock.
FaultInjectionFiles::FaultInjectionFiles()
    : real(StoreFiles::system()), count(0), crashAt(-1), writeFault(0), writePartial(false),
      syncFault(0), newFileWriteError(0), syncsHeldBack(false), directorySyncsHeldBack(false), directorySyncPasses(0), made{0, 0, 0, 0, 0, 0}, clockMs(0), nameSeq(0)
{
}

void FaultInjectionFiles::crashAfter(int64_t operations_)
{
    std::lock_guard<std::mutex> held(mtx);
    // The limit is relative to the steps already counted: with count at 7, crashAfter(3) sets 10,
    // so three more steps pass and the fourth fails. Zero stops at once, and a negative value
    // lifts the stop.
    crashAt = operations_ < 0 ? -1 : count + operations_;
}

void FaultInjectionFiles::failWrite(int64_t n, bool partial)
{
    std::lock_guard<std::mutex> held(mtx);
    // Counts down in pwrite from this call on: 1 fails the next write that reaches the countdown,
    // and later writes pass again.
    writeFault = n;
    writePartial = partial;
}

void FaultInjectionFiles::failSync(int64_t n)
{
    std::lock_guard<std::mutex> held(mtx);
    // One countdown serves both fsync and fdatasync, as both go through syncFile.
    syncFault = n;
}

int64_t FaultInjectionFiles::operations()
{
    std::lock_guard<std::mutex> held(mtx);
    return count;
}

void FaultInjectionFiles::failNewFileWrites(int error)
{
    std::lock_guard<std::mutex> held(mtx);
    newFileWriteError = error;
    // Zero also heals the files already marked. A nonzero error marks nothing by itself: only
    // files that open creates afterwards are affected.
    if (!error)
        failingFiles.clear();
}

void FaultInjectionFiles::holdSyncs()
{
    std::lock_guard<std::mutex> held(mtx);
    syncsHeldBack = true;
}

void FaultInjectionFiles::releaseSyncs()
{
    std::lock_guard<std::mutex> held(mtx);
    syncsHeldBack = false;
    syncsReleased.notify_all();
}

void FaultInjectionFiles::holdDirectorySyncs()
{
    std::lock_guard<std::mutex> held(mtx);
    directorySyncsHeldBack = true;
    directorySyncPasses = 0;
}

void FaultInjectionFiles::passDirectorySyncs(int n)
{
    std::lock_guard<std::mutex> held(mtx);
    // Passes add up, and each held directory sync that gets through uses one. File syncs wait on
    // the same condition but test their own flag, so they stay held.
    directorySyncPasses += n;
    syncsReleased.notify_all();
}

void FaultInjectionFiles::releaseDirectorySyncs()
{
    std::lock_guard<std::mutex> held(mtx);
    directorySyncsHeldBack = false;
    syncsReleased.notify_all();
}

FaultInjectionFiles::Counts FaultInjectionFiles::counts()
{
    std::lock_guard<std::mutex> held(mtx);
    return made;
}

void FaultInjectionFiles::advanceClock(int64_t ms)
{
    std::lock_guard<std::mutex> held(mtx);
    clockMs += ms;
}

int64_t FaultInjectionFiles::monotonicMs()
{
    std::lock_guard<std::mutex> held(mtx);
    return clockMs;
}

// Call with mtx held. Once the limit is reached count stops growing, so every later step fails
// too, until crashAfter or dropUnsynced changes the limit.
bool FaultInjectionFiles::step()
{
    if (crashAt >= 0 && count >= crashAt) {
        errno = EIO;
        return false;
    }
    count++;
    return true;
}

// Device and inode identify the file, so its synced size follows it through a rename.
bool FaultInjectionFiles::idOf(int fd, FileId& id)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    id = FileId((uint64_t)st.st_dev, (uint64_t)st.st_ino);
    return true;
}

int FaultInjectionFiles::open(const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> held(mtx);
    // Existence has to be tested before the open, which would itself create the file. Only a
    // creating open counts as a step.
    bool creating = (flags & O_CREAT) != 0 && access(path, F_OK) != 0;
    if (creating && !step())
        return -1;
    int fd = real->open(path, flags, mode);
    if (fd >= 0) {
        FileId id;
        // On first sight an existing file is taken as fully synced, while a new one starts at 0,
        // so none of its bytes outlast dropUnsynced before a sync.
        if (idOf(fd, id) && !syncedSize.count(id)) {
            struct stat st;
            fstat(fd, &st);
            syncedSize[id] = creating ? 0 : (int64_t)st.st_size;
        }
        if (creating)
            createdPaths.push_back(Created{++nameSeq, path});
        if (creating && newFileWriteError && idOf(fd, id))
            failingFiles.insert(id);
        if (std::find(knownPaths.begin(), knownPaths.end(), path) == knownPaths.end())
            knownPaths.push_back(path);
    }
    return fd;
}

int FaultInjectionFiles::close(int fd)
{
    return real->close(fd);
}

ssize_t FaultInjectionFiles::pwrite(int fd, const void* data, size_t length, off_t offset)
{
    std::lock_guard<std::mutex> held(mtx);
    // Counted before the checks, so failed attempts are included.
    made.writes++;
    if (!step())
        return -1;
    FileId id;
    // Checked ahead of the countdown, so writes to a marked file do not use up writeFault.
    if (!failingFiles.empty() && idOf(fd, id) && failingFiles.count(id)) {
        errno = newFileWriteError ? newFileWriteError : ENOSPC;
        return -1;
    }
    if (writeFault > 0 && --writeFault == 0) {
        // A torn write: of 100 bytes the first 50 reach the file, yet the caller gets -1. A single
        // byte is not written at all.
        if (writePartial && length > 1)
            real->pwrite(fd, data, length / 2, offset);
        errno = EIO;
        return -1;
    }
    return real->pwrite(fd, data, length, offset);
}

ssize_t FaultInjectionFiles::pread(int fd, void* data, size_t length, off_t offset)
{
    std::lock_guard<std::mutex> held(mtx);
    made.reads++;
    // Reads fail after the stop as well, but are not steps and do not move it closer.
    if (crashAt >= 0 && count >= crashAt) {
        errno = EIO;
        return -1;
    }
    return real->pread(fd, data, length, offset);
}

// No real sync is made. Recording the file's size is what lets its bytes survive dropUnsynced.
int FaultInjectionFiles::syncFile(int fd)
{
    std::unique_lock<std::mutex> held(mtx);
    made.syncs++;
    if (!step())
        return -1;
    if (syncFault > 0 && --syncFault == 0) {
        errno = EIO;
        return -1;
    }
    FileId id;
    struct stat st;
    // The size is taken before any wait, so only bytes present at the start count as synced: a
    // file of 100 bytes that grows to 180 while held is recorded as 100.
    if (!idOf(fd, id) || fstat(fd, &st) != 0)
        return 0;
    if (syncsHeldBack) {
        // The wait gives the mutex up, so writes and other syncs go on.
        made.syncsHeld++;
        // The wait ends after kSyncHoldMs even without a release, and the sync then completes as
        // usual.
        syncsReleased.wait_for(held, std::chrono::milliseconds(kSyncHoldMs), [this] { return !syncsHeldBack; });
        made.syncsHeld--;
        // A truncation meanwhile is not undone by this sync.
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_size < st.st_size)
            st.st_size = now.st_size;
    }
    syncedSize[id] = (int64_t)st.st_size;
    return 0;
}

int FaultInjectionFiles::fdatasync(int fd)
{
    return syncFile(fd);
}

int FaultInjectionFiles::fsync(int fd)
{
    return syncFile(fd);
}

int FaultInjectionFiles::ftruncate(int fd, off_t length)
{
    std::lock_guard<std::mutex> held(mtx);
    if (!step())
        return -1;
    int rc = real->ftruncate(fd, length);
    FileId id;
    // Bytes written again past the cut are unsynced: with 100 synced, a cut to 40 and a regrowth
    // to 90, dropUnsynced goes back to 40.
    if (rc == 0 && idOf(fd, id) && syncedSize[id] > (int64_t)length)
        syncedSize[id] = (int64_t)length;
    return rc;
}

int FaultInjectionFiles::fchmod(int fd, mode_t mode)
{
    std::lock_guard<std::mutex> held(mtx);
    if (!step())
        return -1;
    return real->fchmod(fd, mode);
}

int FaultInjectionFiles::rename(const char* from, const char* to)
{
    std::lock_guard<std::mutex> held(mtx);
    if (!step())
        return -1;
    Rename r = {from, to, std::string(to) + ".fault-old", 0};
    // Keep what the target named, so that an undurable rename can be undone.
    ::unlink(r.backup.c_str());
    // The hard link keeps the old target's content reachable after the rename. If no link can be
    // made, as when the target does not exist, the empty backup means there is nothing to put
    // back.
    if (::link(to, r.backup.c_str()) != 0)
        r.backup.clear();
    int rc = real->rename(from, to);
    if (rc != 0) {
        if (!r.backup.empty())
            ::unlink(r.backup.c_str());
        return rc;
    }
    // Numbered only after success, in one sequence with created files, so syncDirectory can tell
    // which names came before it.
    r.seq = ++nameSeq;
    renames.push_back(r);
    if (std::find(knownPaths.begin(), knownPaths.end(), to) == knownPaths.end())
        knownPaths.push_back(to);
    return 0;
}

int FaultInjectionFiles::unlink(const char* path)
{
    // Neither counted as a step nor stopped by the crash limit, and not undone by dropUnsynced.
    return real->unlink(path);
}

int FaultInjectionFiles::syncDirectory(const char* path)
{
    std::unique_lock<std::mutex> held(mtx);
    made.directorySyncs++;
    if (!step())
        return -1;
    // Names made during the wait get higher numbers and stay undoable: with before at 5, a rename
    // numbered 6 is kept in the list.
    uint64_t before = nameSeq;   // the names this sync covers
    if (directorySyncsHeldBack) {
        made.directorySyncsHeld++;
        syncsReleased.wait_for(held, std::chrono::milliseconds(kSyncHoldMs),
                               [this] { return !directorySyncsHeldBack || directorySyncPasses > 0; });
        // A pass is used up only while the hold lasts; after a full release none is taken.
        if (directorySyncsHeldBack && directorySyncPasses > 0)
            directorySyncPasses--;
        made.directorySyncsHeld--;
        // Stopped meanwhile: the sync never reached the disk.
        if (crashAt >= 0 && count >= crashAt) {
            errno = EIO;
            return -1;
        }
    }
    int rc = real->syncDirectory(path);
    if (rc == 0) {
        std::vector<Rename> later;
        // Covered renames are now durable, so their backups are deleted and they leave the list.
        for (auto& r : renames) {
            if (r.seq > before)
                later.push_back(r);
            else if (!r.backup.empty())
                ::unlink(r.backup.c_str());
        }
        renames.swap(later);
        std::vector<Created> laterCreated;
        for (auto& c : createdPaths)
            if (c.seq > before)
                laterCreated.push_back(c);
        createdPaths.swap(laterCreated);
    }
    return rc;
}

// Leaves on disk what a crash would: undurable renames are undone first, then created files are
// removed, then the rest are cut to their synced size. The renames must come first, because
// undoing one puts a new file back under the name it was created with, where the unlink finds it.
void FaultInjectionFiles::dropUnsynced()
{
    std::lock_guard<std::mutex> held(mtx);
    // Newest first, so that several renames onto one target unwind to the oldest content.
    for (auto it = renames.rbegin(); it != renames.rend(); ++it) {
        ::rename(it->to.c_str(), it->from.c_str());
        if (!it->backup.empty())
            ::rename(it->backup.c_str(), it->to.c_str());
    }
    renames.clear();
    for (auto& c : createdPaths)
        ::unlink(c.path.c_str());
    createdPaths.clear();
    for (auto& p : knownPaths) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0)
            continue;
        // Looked up by the file that now bears the name, after the renames were undone.
        auto it = syncedSize.find(FileId((uint64_t)st.st_dev, (uint64_t)st.st_ino));
        if (it != syncedSize.end() && it->second < (int64_t)st.st_size)
            ::truncate(p.c_str(), (off_t)it->second);
    }
    // The stop and the armed faults are cleared so that a store can be opened again on what is
    // left. Holds, counts and the clock stay as they are.
    crashAt = -1;
    writeFault = syncFault = 0;
    newFileWriteError = 0;
    failingFiles.clear();
}
