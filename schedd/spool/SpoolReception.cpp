/*
 * Holds the files of one arrival until all are in, then keeps them as a group or deletes them as a
 * group. add() only records a descriptor with its two paths; the disk work is in commit(). The
 * `committed` flag is set after the last step has succeeded, so the destructor deletes the files
 * after a failure and also when commit() was never called. The descriptors stay open until the
 * destructor frees them.
 */
#include "SpoolReception.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/FolderSync.h"
#include "util/StoreFiles.h"

namespace {

void removeFile(StoreFiles* files, const string& path) {
    // After a failed commit() the destructor removes the same files again, so ENOENT is expected
    // here and not logged.
    if (files->unlink(path.c_str()) != 0 && errno != ENOENT)
        dprintfx(D_ALWAYS, "Cannot remove spool file %s. errno = %d [%s]\n", path.c_str(), errno,
                 strerror(errno));
}

}  // namespace

SpoolReception::SpoolReception(StoreFiles* files_, const string& spool_)
    : files(files_), spool(spool_) {}

SpoolReception::~SpoolReception() {
    if (!committed) removeAll();
    for (Received& r : received) delete r.fd;
}

void SpoolReception::add(FileDesc* fd, const string& written, const string& final, const char* who) {
    received.push_back(Received{fd, written, final, who});
}

bool SpoolReception::commit() {
    // Every sync and move without the control lock, so that other arrivals
    // run meanwhile and their syncs overlap.
    for (Received& r : received) {
        int rc, saved;
        {
            BlockingScope syncing;
            rc = files->fsync(r.fd->fd());
            // Copied inside the scope, whose end may change errno before it is logged.
            saved = errno;
        }
        if (rc != 0) {
            dprintfx(D_ALWAYS, "%s: Cannot sync file %s. errno = %d [%s]\n", r.who,
                     r.written.c_str(), saved, strerror(saved));
            removeAll();
            return false;
        }
    }
    for (Received& r : received) {
        if (r.written == r.final) continue;
        int rc, saved;
        {
            BlockingScope naming;
            rc = files->rename(r.written.c_str(), r.final.c_str());
            saved = errno;
        }
        if (rc != 0) {
            dprintfx(D_ALWAYS, "%s: Cannot rename %s to %s. errno = %d.\n", r.who,
                     r.written.c_str(), r.final.c_str(), saved);
            removeAll();
            return false;
        }
        // removeAll() unlinks `written`, so it must follow the move: if the second of two renames
        // fails, the first file is removed under its final name.
        r.written = r.final;
    }
    if (!received.empty() && FolderSync::of(files, std::string(spool.c_str())).sync() != 0) {
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot sync the spool directory %s. errno = %d [%s]\n",
                 received.front().who, spool.c_str(), saved, strerror(saved));
        removeAll();
        return false;
    }
    committed = true;
    return true;
}

void SpoolReception::removeAll() {
    for (Received& r : received) removeFile(files, r.written);
}
