// The checkpoint clean-up timer: hands the checkpoint file list of the spool
// ("ckpt_file_list", one directory per line) to the administrator's
// clean-up program and takes back what the program left in it. The list
// lock is held only around the hand-over and the copy back, never while the
// program runs: names recorded meanwhile go to a new list.
#ifndef QV_SCHEDD_CKPT_CLEANUP_TIMER_H
#define QV_SCHEDD_CKPT_CLEANUP_TIMER_H

#include "thread/IntervalTimer.h"
#include "util/String.h"

class Semaphore;

class CkptCleanupTimer : public IntervalTimer {
public:
    // `list_lock` guards the list file (the daemon's ckpt_cleanup_lock).
    explicit CkptCleanupTimer(Semaphore& list_lock);
    ~CkptCleanupTimer() override;

    // One run with the daemon's settings.
    void IntervalAction() override;

    // One run: `setting` is the clean-up program setting (the program is the
    // text from its first "/" on; none without one), `interval` its third
    // argument.
    void cleanUp(const string& setting, const string& spool, int interval);

    // Appends the temporary list to the active one under the list lock.
    void copyList(string& active_list, string& tmp_list);

private:
    Semaphore& list_lock;
};

#endif
