// A spool file opened through a StoreFiles, the seam the spool stores use, so
// that its writes and syncs pass where a test's FaultInjectionFiles can fail
// them or throw away what was not synced. Writes go at the descriptor's own
// offset, which starts at 0 (at the end of the file with O_APPEND). It owns
// its descriptor like any FileDesc and is deleted by whoever opened it; the
// StoreFiles must outlive it. One thread uses it at a time.
#ifndef QV_FWORK_STORE_FILE_DESC_H
#define QV_FWORK_STORE_FILE_DESC_H

#include <sys/types.h>

#include "fwork/FileDesc.h"

class StoreFiles;

class StoreFileDesc : public FileDesc {
public:
    // open(2) through `files`, close-on-exec added; null with errno set.
    static StoreFileDesc* open(StoreFiles* files, const char* path, int flags, int mode);

    // All `len` bytes at the offset, which moves on; `len` or -1.
    ssize_t write(const void* buf, size_t len) override;
    // Makes what was written durable (fsync through the seam); 0 or -1.
    int fsync();

private:
    StoreFileDesc(StoreFiles* files, int fd, off_t offset);

    StoreFiles* files;  // not owned
    off_t offset;
};

#endif
