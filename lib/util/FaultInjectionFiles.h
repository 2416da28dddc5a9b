// A StoreFiles for crash tests: passes calls to the system, can fail any
// write or sync, and on `dropUnsynced` throws away what a power loss would:
// bytes written after a file's last sync, creations and renames after the
// directory's last sync. The test owns it; it must outlive the stores that
// use it. All calls are thread-safe.
#ifndef QV_UTIL_FAULT_INJECTION_FILES_H
#define QV_UTIL_FAULT_INJECTION_FILES_H

#include "util/StoreFiles.h"

#include <stdint.h>

#include <map>
#include <mutex>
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
    int64_t count;
    int64_t crashAt;     // count at which calls stop; -1 never
    int64_t writeFault;  // count of writes until the failing one
    bool writePartial;
    int64_t syncFault;
    std::map<FileId, int64_t> syncedSize;
    std::vector<std::string> createdPaths;   // names not yet durable
    struct Rename {
        std::string from, to, backup;
    };
    std::vector<Rename> renames;   // not yet durable, in order
    std::vector<std::string> knownPaths;
};

#endif
