/*
 * Moves a spool's list file aside by renaming it, runs an external program on the renamed copy,
 * then appends whatever is left in that copy to the active list. The timer's periodic action only
 * gathers the daemon's settings; the run itself takes them as arguments. File work on the list is
 * done under the VarrowUid identity and is bracketed by the list lock, which the copy back takes
 * for itself, so it must be called with the lock free.
 */
#include "CkptCleanupTimer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QuivrProcess.h"
#include "WmDaemon.h"
#include "config/AdminIdentity.h"
#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "thread/Event.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"

namespace {
const char* const LOCK_LABEL = "ckpt_cleanup_lock in CkptCleanupTimer::IntervalAction";
}

CkptCleanupTimer::CkptCleanupTimer(Semaphore& lock) : list_lock(lock) {}

CkptCleanupTimer::~CkptCleanupTimer() {
    // Done here and not left to the base class, because the IntervalAction override is no longer
    // in place once the base destructor runs.
    update_interval(0);
    wait_till_inactive();
}

void CkptCleanupTimer::IntervalAction() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr) return;
    cleanUp(daemon->ckptCleanupProgram(), daemon->spoolDirectory(), daemon->ckptCleanupInterval());
}

void CkptCleanupTimer::cleanUp(const string& setting, const string& spool, int interval) {
    // Text before the first slash is dropped: "run /opt/clean" gives slash 4 and the program
    // "/opt/clean".
    int slash = setting.find('/');
    if (slash < 0) return;
    string program = setting.substr(slash);

    int uid = -1, gid = -1;
    // A failed lookup resets both ids to -1, so a half-filled pair never reaches the process.
    if (qv_getUserID(VarrowUidName.c_str(), uid, gid) != 0) uid = gid = -1;
    QuivrProcess process(uid, gid);
    Event exited;
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    ArgList args;

    string active = spool + "/ckpt_file_list";
    string pattern = active + "_XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable copy that includes the
    // terminating null.
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.length() + 1);
    int made = mkstemp(name.data());
    string tmp = name.data();
    if (made < 0) {
        dprintfx(D_ALWAYS, "CkptFileCleanup: cannot create %s, errno = %d [%s].\n", tmp.c_str(),
                 errno, strerror(errno));
        return;
    }
    // Only the unique name is needed; the empty file reserves it until the rename replaces it.
    close(made);

    // From here on, each way out has to restore the identity.
    EffectiveIdentity::setEuid(VarrowUid);
    SEM_WRITE_LOCK(list_lock, LOCK_LABEL);
    // Both names are in the same directory, so the rename stays on one file system and swaps the
    // whole list at once. An appender that holds the lock has finished its line by then. A list
    // that does not exist yet also ends up in this branch.
    if (rename(active.c_str(), tmp.c_str()) != 0) {
        int saved = errno;
        dprintfx(D_ALWAYS, "CkptFileCleanup: cannot rename %s to %s, errno = %d [%s].\n",
                 active.c_str(), tmp.c_str(), saved, strerror(saved));
        SEM_UNLOCK(list_lock, LOCK_LABEL);
        unlink(tmp.c_str());
        EffectiveIdentity::unsetEuid();
        return;
    }
    SEM_UNLOCK(list_lock, LOCK_LABEL);

    char count[16];
    // A 32-bit int needs at most 11 characters and the null, so 16 is enough.
    snprintf(count, sizeof count, "%d", interval);
    // The order is the program's argv: its own path, the renamed list, then the interval in
    // decimal.
    bool prepared = args.add(program.c_str()) == 0 && args.add(tmp.c_str()) == 0 &&
                    args.add(count) == 0;
    bool started = false;
    if (!prepared) {
        dprintfx(D_ALWAYS,
                 "CkptFileCleanup: Error preparing arguments for checkpoint cleanup program\n");
    } else if (process.open(&exited, fds, program.c_str(), args.argv()) != 0) {
        int saved = errno;
        dprintfx(D_ALWAYS,
                 "CkptFileCleanup: Error starting checkpoint cleanup program %s, errno=%d [%s]\n",
                 program.c_str(), saved, strerror(saved));
    } else {
        started = true;
    }
    if (!started) {
        // Nothing was handed over: every name goes back.
        copyList(active, tmp);
        unlink(tmp.c_str());
        EffectiveIdentity::unsetEuid();
        // Entries that were never filled are still null, and deleting null does nothing.
        for (FileDesc* fd : fds) delete fd;
        return;
    }
    // The identity is given back before the reads and the wait, which last as long as the program
    // does.
    EffectiveIdentity::unsetEuid();
    dprintfx(D_CKPT, "CkptFileCleanup: Invoked checkpoint cleanup program %s.\n", program.c_str());

    delete fds[0];
    fds[0] = nullptr;
    delete fds[1];
    fds[1] = nullptr;
    char piece[133];
    bool first = true;
    for (;;) {
        // One byte is kept free for the null added below. Reading to the end before waiting keeps
        // the program from stalling on output nobody takes.
        ssize_t n = fds[2]->read(piece, sizeof piece - 1);
        if (n <= 0) break;
        piece[n] = '\0';
        if (first) dprintfx(D_CKPT, "Output from checkpoint cleanup program:\n");
        first = false;
        dprintfx(D_CKPT | D_NOHEADER, "\t%s", piece);
    }
    delete fds[2];
    fds[2] = nullptr;

    int status = exited.wait();
    // The status is split as a wait status: 0x0300 logs termsig 0, coredump 0, retcode 3, while
    // 0x8b logs termsig 11, coredump 1, retcode 0.
    dprintfx(D_CKPT,
             "CkptFileCleanup: Checkpoint cleanup program %s completed, termsig = %d, coredump = "
             "%d, retcode = %d\n",
             program.c_str(), status & 0x7f, (status & 0x80) ? 1 : 0, (status >> 8) & 0xff);

    // What the program did not deal with is handed to it again next time.
    EffectiveIdentity::setEuid(VarrowUid);
    // Leftovers go behind names recorded during the run: with /b newly recorded and /a left over,
    // the list reads /b, /a.
    copyList(active, tmp);
    unlink(tmp.c_str());
    EffectiveIdentity::unsetEuid();
}

void CkptCleanupTimer::copyList(string& active_list, string& tmp_list) {
    SEM_WRITE_LOCK(list_lock, LOCK_LABEL);
    BlockingScope blocking;
    int in = open(tmp_list.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        dprintfx(D_ALWAYS, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n",
                 tmp_list.c_str(), 0, errno, strerror(errno));
        SEM_UNLOCK(list_lock, LOCK_LABEL);
        return;
    }
    const int append = O_WRONLY | O_CREAT | O_APPEND;
    // O_CREAT makes the active list even when nothing is copied, so the next run finds a file to
    // rename.
    int out = open(active_list.c_str(), append | O_CLOEXEC, 0644);
    if (out < 0) {
        dprintfx(D_ALWAYS, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n",
                 active_list.c_str(), append, errno, strerror(errno));
        close(in);
        SEM_UNLOCK(list_lock, LOCK_LABEL);
        return;
    }
    char buffer[256];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            dprintfx(D_ALWAYS, "Error reading data from file %s. errno=%d [%s]\n",
                     tmp_list.c_str(), errno, strerror(errno));
            break;
        }
        if (n == 0) break;
        ssize_t written = write(out, buffer, n);
        // A short write counts as a failure too, and ends the copy.
        if (written != n) {
            dprintfx(D_ALWAYS, "Error writing data to file %s. errno=%d [%s]\n",
                     active_list.c_str(), errno, strerror(errno));
            break;
        }
    }
    close(in);
    close(out);
    SEM_UNLOCK(list_lock, LOCK_LABEL);
}
