#include "util/FolderSync.h"

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "thread/BlockingScope.h"
#include "util/StoreFiles.h"

FolderSync& FolderSync::of(StoreFiles* files, const std::string& folder) {
    static Mutex registryLock;
    static std::map<std::pair<StoreFiles*, std::string>, std::unique_ptr<FolderSync>> registry;
    MutexLock hold(registryLock);
    std::unique_ptr<FolderSync>& slot = registry[std::make_pair(files, folder)];
    if (!slot) slot.reset(new FolderSync(files, folder));
    return *slot;
}

FolderSync::FolderSync(StoreFiles* files_, const std::string& folder_)
    : files(files_), folder(folder_), ended(mtx) {}

int FolderSync::sync() {
    // The whole wait without the control lock: the leader's sync and the
    // others' wait for it alike, so other controlled threads run meanwhile.
    BlockingScope blocked;
    MutexLock hold(mtx);
    // Taken after the caller's names were made: a sync that begins after
    // this ticket covers them, one already running may not.
    uint64_t mine = ++asked;
    // A failed sync fails every caller waiting while it ran, the ones it
    // was to cover among them.
    uint64_t failuresBefore = failures;
    waiters++;
    while (covered < mine) {
        if (running) {
            ended.wait();
            continue;
        }
        running = true;
        uint64_t target = asked;
        int rc, saved;
        mtx.unlock();
        rc = files->syncDirectory(folder.c_str());
        saved = errno;
        mtx.lock();
        running = false;
        made++;
        if (rc != 0) {
            failures++;
            failedErrno = saved;
        }
        covered = target;
        ended.broadcast();
    }
    waiters--;
    if (failures != failuresBefore) {
        errno = failedErrno;
        return -1;
    }
    return 0;
}

int FolderSync::waiting() {
    MutexLock hold(mtx);
    return waiters;
}

int64_t FolderSync::syncs() {
    MutexLock hold(mtx);
    return made;
}
