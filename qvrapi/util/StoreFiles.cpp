// The system's own file calls behind the store's file seam.
#include "util/StoreFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

namespace {

// Passes each call on to the system function of the same name, with its result unchanged. The
// leading "::" matters: without it the name would mean the member, which would then call itself.
class SystemStoreFiles : public StoreFiles {
public:
    // O_CLOEXEC is added to whatever the caller asks for, so a descriptor does not leak into a
    // program started by exec.
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags | O_CLOEXEC, mode); }
    int close(int fd) override { return ::close(fd); }
    ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) override
    {
        return ::pwrite(fd, data, length, offset);
    }
    ssize_t pread(int fd, void* data, size_t length, off_t offset) override
    {
        return ::pread(fd, data, length, offset);
    }
    int fdatasync(int fd) override { return ::fdatasync(fd); }
    int fsync(int fd) override { return ::fsync(fd); }
    int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
    int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
    // Syncing a file does not make its directory entry durable; after a create, rename or unlink
    // the directory itself needs the fsync.
    int syncDirectory(const char* path) override
    {
        int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        // The result is kept so that the descriptor is closed on failure too.
        int rc = ::fsync(fd);
        ::close(fd);
        return rc;
    }
};

} // namespace

// This call and those below are defined on StoreFiles itself, and SystemStoreFiles inherits them.
ssize_t StoreFiles::read(int fd, void* data, size_t length) { return ::read(fd, data, length); }

ssize_t StoreFiles::write(int fd, const void* data, size_t length) { return ::write(fd, data, length); }

int StoreFiles::stat(const char* path, struct stat* st) { return ::stat(path, st); }

int StoreFiles::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

int StoreFiles::access(const char* path, int mode) { return ::access(path, mode); }
int StoreFiles::chdir(const char* path) { return ::chdir(path); }

int StoreFiles::statfs(const char* path, struct statfs* st) { return ::statfs(path, st); }
int StoreFiles::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

int64_t StoreFiles::monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying to stay in 64 bits; 12 s and 345678901 ns give 12345.
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

StoreFiles* StoreFiles::system()
{
    // Built on the first call and shared by later ones; callers must not delete it.
    static SystemStoreFiles files;
    return &files;
}
