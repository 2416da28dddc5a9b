// The file operations and the clock the object store uses, behind one seam so
// that tests can fail any write or sync, throw away what was not yet synced
// and move time on. The process's Env (thread/Env.h) hands out one for the
// framework's other file calls, so the same fakes serve those too. The store holds a pointer to its StoreFiles and never
// deletes it; the owner keeps it alive while any store uses it. Calls may
// come from several threads at once.
#ifndef QV_UTIL_STORE_FILES_H
#define QV_UTIL_STORE_FILES_H

#include <stdint.h>
#include <sys/types.h>

struct stat;
struct statfs;

class StoreFiles {
public:
    virtual ~StoreFiles() {}

    // Each returns what the system call of the same name returns, with errno
    // set on failure.
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) = 0;
    virtual ssize_t pread(int fd, void* data, size_t length, off_t offset) = 0;
    virtual int fdatasync(int fd) = 0;
    virtual int fsync(int fd) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    // Makes the names of a directory (creations, renames) durable.
    virtual int syncDirectory(const char* path) = 0;
    // The calls beyond the store's: by default the system's own, so that a
    // subclass overrides only the ones it changes.
    virtual ssize_t read(int fd, void* data, size_t length);
    virtual ssize_t write(int fd, const void* data, size_t length);
    virtual int stat(const char* path, struct stat* st);
    virtual int lstat(const char* path, struct stat* st);
    virtual int access(const char* path, int mode);
    virtual int statfs(const char* path, struct statfs* st);
    virtual int mkdir(const char* path, mode_t mode);
    // Changes the process's working directory.
    virtual int chdir(const char* path);

    // Milliseconds on a clock that never goes back (the monotonic clock).
    virtual int64_t monotonicMs();

    // The plain system calls; one object serves the whole process.
    static StoreFiles* system();
};

#endif
