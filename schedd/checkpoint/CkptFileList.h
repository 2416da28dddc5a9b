// Records a checkpointable step in the spool's checkpoint file list
// ("ckpt_file_list"), which the checkpoint clean-up timer hands to the
// site's clean-up program as one directory path per line. The list is
// appended only as the daemon's own user and under the list lock held for
// write, the lock the clean-up timer takes too.
#ifndef QV_SCHEDD_CKPT_FILE_LIST_H
#define QV_SCHEDD_CKPT_FILE_LIST_H

#include "util/String.h"

class Semaphore;
class Step;
class StepVars;
class StoreFiles;

class CkptFileList {
public:
    // The list's path in `spool`.
    static string path(const string& spool);

    // The line of a step: its checkpoint directory when that begins with
    // "/", else its initial directory, "/" and the checkpoint directory.
    // False (`line` undefined) when the result holds a control character:
    // a newline in it would reach the program as two wrong paths.
    static bool checkpointPath(const StepVars& vars, string& line);

    // Appends the step's line when it is checkpointable and `interval` (the
    // clean-up interval) is above 0; otherwise leaves the list alone. The
    // caller holds the step's lock; `list_lock` is taken here, as the
    // administrator (`admin_uid`). 0 when written or not wanted, -1 on a
    // failure (logged).
    static int record(Step& step, int interval, const string& spool, StoreFiles* files,
                      Semaphore& list_lock, int admin_uid);
};

#endif
