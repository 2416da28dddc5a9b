// The sync of one folder's names (creations, renames), shared by every
// thread that waits for it: a caller that has made its names waits until a
// sync that began after them has ended, and while one sync runs the callers
// that come meanwhile wait for the next one, which then serves them all.
// So concurrent arrivals that each rename files into the spool share folder
// syncs instead of queueing one each. The wait gives the global control
// lock up, as the stores' own syncs do.
#ifndef QV_UTIL_FOLDER_SYNC_H
#define QV_UTIL_FOLDER_SYNC_H

#include <stdint.h>

#include <string>

#include "thread/Condition.h"
#include "thread/Mutex.h"

class StoreFiles;

class FolderSync {
public:
    // The one syncer of `folder` through `files` in this process (made on
    // first use, never freed).
    static FolderSync& of(StoreFiles* files, const std::string& folder);

    FolderSync(StoreFiles* files, const std::string& folder);
    FolderSync(const FolderSync&) = delete;
    FolderSync& operator=(const FolderSync&) = delete;

    // Returns once every name the caller made before the call is durable:
    // 0, or -1 with errno set when a sync failed while the caller waited
    // (the one that was to cover its names, or one before it).
    int sync();

    // Callers waiting now (for a test that lines arrivals up).
    int waiting();
    // Folder syncs made so far.
    int64_t syncs();

private:
    StoreFiles* files;  // not owned
    std::string folder;
    Mutex mtx;          // guards all below
    Condition ended;    // a sync ended
    bool running = false;
    uint64_t asked = 0;       // tickets handed out
    uint64_t covered = 0;     // every ticket up to this one is durable or failed
    uint64_t failures = 0;    // failed syncs so far
    int failedErrno = 0;      // the last failure's
    int waiters = 0;
    int64_t made = 0;
};

#endif
