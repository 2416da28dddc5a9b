/*
 * Builds the one-line entry for a step and appends it to the spool's list file. Recording first
 * decides whether the step is wanted, then validates its path, and only then switches identity and
 * takes the lock for the append. The early returns therefore have nothing to undo.
 */
#include "CkptFileList.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fwork/StoreFileDesc.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

namespace {
const char* const LOCK_LABEL = "ckpt_cleanup_lock in void WmDaemon::recordCkptFileName(Step*)";
const int LIST_FLAGS = O_WRONLY | O_CREAT | O_APPEND;  // printed as 2101
const int LIST_MODE = 0644;

bool holdsControlCharacter(const string& text) {
    for (int i = 0; i < text.length(); i++) {
        // Without the cast, a byte such as 0xc3 could be negative where char is signed, and would
        // be refused as a control character.
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

int appendLine(StoreFiles* files, const string& list, const string& line, const char* step_id) {
    StoreFileDesc* fd = StoreFileDesc::open(files, list.c_str(), LIST_FLAGS, LIST_MODE);
    if (fd == nullptr) {
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", step_id,
                 list.c_str(), LIST_FLAGS, saved, strerror(saved));
        return -1;
    }
    // Line and newline go out in a single write, so the entry is not split over two calls.
    string text = line + "\n";
    int rc = 0;
    if (fd->write(text.c_str(), text.length()) == (ssize_t)text.length()) {
        dprintfx(D_CKPT, "%s: Wrote checkpoint basename, %s, to file %s.\n", step_id,
                 line.c_str(), list.c_str());
    } else {
        // errno is saved before logging, which could change it.
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot write checkpoint basename, %s, to file %s. errno=%d [%s]\n",
                 step_id, line.c_str(), list.c_str(), saved, strerror(saved));
        rc = -1;
    }
    delete fd;
    return rc;
}
}  // namespace

// CkptCleanupTimer::cleanUp builds this same name itself, so the two must change together.
string CkptFileList::path(const string& spool) { return spool + "/ckpt_file_list"; }

bool CkptFileList::checkpointPath(const StepVars& vars, string& line) {
    const string& dir = vars.ckptDir();
    // The length test protects dir[0]. With initial directory "/home/u", "out" gives "/home/u/out"
    // and an empty directory gives "/home/u/".
    if (dir.length() > 0 && dir[0] == '/')
        line = dir;
    else
        line = vars.initialDir() + "/" + dir;
    return !holdsControlCharacter(line);
}

int CkptFileList::record(Step& step, int interval, const string& spool, StoreFiles* files,
                         Semaphore& list_lock, int admin_uid) {
    StepVars* vars = step.stepVars();
    if (vars == nullptr || vars->checkpoint() == StepVars::CHECKPOINT_NO || interval <= 0)
        return 0;
    string line;
    if (!checkpointPath(*vars, line)) {
        dprintfx(D_ALWAYS,
                 "%s: Cannot write checkpoint basename to file %s: the checkpoint directory "
                 "holds a control character.\n",
                 step.id().c_str(), path(spool).c_str());
        return -1;
    }
    // Same order as in the clean-up timer: identity first, then lock, released in reverse. The
    // result is kept in rc so that a failed append passes through both releases.
    EffectiveIdentity::setEuid(admin_uid);
    SEM_WRITE_LOCK(list_lock, LOCK_LABEL);
    int rc = appendLine(files, path(spool), line, step.id().c_str());
    SEM_UNLOCK(list_lock, LOCK_LABEL);
    EffectiveIdentity::unsetEuid();
    return rc;
}
