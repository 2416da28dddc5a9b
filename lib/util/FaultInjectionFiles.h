// A StoreFiles for crash tests: passes calls to the system, can fail any
// write or sync, and on `dropUnsynced` throws away what a power loss would:
// bytes written after a file's last sync, creations and renames after the
// directory's last sync. It can also hold syncs back (a slow disk), fail the
// writes of new files only, count what was asked of it and keep a clock that
// moves only when the test moves it. The test owns it; it must outlive the
// stores that use it. All calls are thread-safe; one mutex guards the state,
// and a held sync waits without it. Its locks are the standard ones, never
// the framework's: like the system calls they stand for, its calls never give
// up the control lock themselves, so a store that keeps it through a slow
// sync is seen doing so.
#ifndef QV_UTIL_FAULT_INJECTION_FILES_H
#define QV_UTIL_FAULT_INJECTION_FILES_H

#include "util/StoreFiles.h"

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FaultInjectionFiles : public StoreFiles {
public:
    FaultInjectionFiles();

    // After `operations` more changing calls (write, sync, truncate, chmod,
    // rename, create, directory sync) every call fails with EIO, as if the
    // machine had stopped there. A negative value never crashes.
    void crashAfter(int64_t operations);
    // Fails only the `n`th write from now (1 is the next one), writing the
    // first half of its bytes first when `partial`; likewise for the `n`th
    // data sync. 0 disarms.
    void failWrite(int64_t n, bool partial);
    void failSync(int64_t n);
    // The number of changing calls made so far.
    int64_t operations();
    // Fails every write to a file created from now on with `error`, as a
    // disk with room for appends to the files already there but none for a
    // new copy; 0 lets the writes of every file through again.
    void failNewFileWrites(int error);
    // While syncs are held, every data sync waits until releaseSyncs (at
    // most kSyncHoldMs), and the other calls go on meanwhile: a slow disk.
    // What a held sync makes durable is what the file held when it began.
    void holdSyncs();
    void releaseSyncs();
    enum { kSyncHoldMs = 30000 };
    // The same for directory syncs: one held makes durable the names made
    // before it began, not those made while it waited. passDirectorySyncs
    // lets the next `n` held ones through while the others stay held.
    void holdDirectorySyncs();
    void passDirectorySyncs(int n);
    void releaseDirectorySyncs();

    // The calls made so far, and the syncs waiting in holdSyncs now.
    struct Counts {
        int64_t reads;    // pread calls
        int64_t writes;   // pwrite calls
        int64_t syncs;    // fdatasync and fsync calls
        int64_t syncsHeld;
        int64_t directorySyncs;      // syncDirectory calls
        int64_t directorySyncsHeld;  // waiting in holdDirectorySyncs now
    };
    Counts counts();

    // The clock starts at 0 and stands still until the test moves it.
    void advanceClock(int64_t ms);
    int64_t monotonicMs() override;

    // Undoes everything not yet synced, then lets calls through again. The
    // stores using it must be closed first.
    void dropUnsynced();

    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) override;
    ssize_t pread(int fd, void* data, size_t length, off_t offset) override;
    int fdatasync(int fd) override;
    int fsync(int fd) override;
    int ftruncate(int fd, off_t length) override;
    int fchmod(int fd, mode_t mode) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int syncDirectory(const char* path) override;

private:
    typedef std::pair<uint64_t, uint64_t> FileId;   // device, inode
    bool step();   // counts a changing call; false once crashed
    bool idOf(int fd, FileId& id);
    int syncFile(int fd);

    StoreFiles* real;
    std::mutex mtx;
    std::condition_variable syncsReleased;
    int64_t count;
    int64_t crashAt;     // count at which calls stop; -1 never
    int64_t writeFault;  // count of writes until the failing one
    bool writePartial;
    int64_t syncFault;
    int newFileWriteError;
    std::set<FileId> failingFiles;   // created while new-file writes fail
    bool syncsHeldBack;
    bool directorySyncsHeldBack;
    int directorySyncPasses;
    Counts made;
    int64_t clockMs;
    std::map<FileId, int64_t> syncedSize;
    uint64_t nameSeq;   // numbers the creations and renames in order
    struct Created {
        uint64_t seq;
        std::string path;
    };
    std::vector<Created> createdPaths;   // names not yet durable
    struct Rename {
        std::string from, to, backup;
        uint64_t seq;
    };
    std::vector<Rename> renames;   // not yet durable, in order
    std::vector<std::string> knownPaths;
};

#endif
