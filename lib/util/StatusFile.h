// StatusFile: the few facts about one step that a starter taken over by a
// recovering one must find again (epilogs due, resource sets, adapter
// windows, environment entries, the job-queue daemon's host). It is a log of
// records, one appended per save, each written whole in one call and
// checked by its CRC-32 when read, so that a writer killed at any moment
// leaves a file whose good records all read back.
//
// The file is "<spool>/status/<step id>". The status folder is made mode
// 0700 when missing and must be a real folder of the file's owner (the
// administrator); a step id that could leave the folder ("/" in it, a
// leading ".") gives no file. Without a file every save fails (logged once)
// and every restore answers STATUS_FILE_EOF, so that nothing a user could
// place there steers a recovering root process.
//
// Record on disk: kind (4 bytes), length (4 bytes), the value's bytes, then
// CRC-32 of the three (4 bytes); integers little-endian. One thread uses a
// StatusFile; its file calls go through Env::current().files().
#ifndef QV_UTIL_STATUS_FILE_H
#define QV_UTIL_STATUS_FILE_H

#include <stdint.h>
#include <sys/types.h>

#include "util/SimpleVector.h"
#include "util/String.h"

class StatusFile {
public:
    enum status_data {
        RUN_EPILOG = 8,       // int
        RUN_UE_EPILOG = 9,    // int
        SWITCH_TABLE = 10,    // int
        FREE_RSET = 25,       // int
        ENV = 102,            // string, list: one user variable "NAME=value"
        PROLOG_ENV = 103,     // string, list: one system variable
        WINDOW = 104,         // _adapter_window, list
        RSET_LIST = 106,      // string
        SCHEDD_HOST = 107,    // string
    };
    enum status_code {
        STATUS_FILE_OK = 0,
        STATUS_FILE_ERROR = 1,    // a save that did not reach the file
        STATUS_FILE_EOF = 4,      // no file, or a file without a record
        STATUS_FILE_DAMAGED = 5,  // a torn or garbled record ended the reading
    };
    struct _adapter_window {
        int wid;  // window id
        int lid;  // logical adapter id
    };

    // How the starter meets the file: a new step starts it empty (an old
    // file of the same step id is replaced); a recovering starter keeps it.
    enum open_mode { FRESH = 0, RECOVER = 1 };

    // The file of `step_id` under `spool_dir`, whose status folder `owner`
    // (the administrator) must own.
    StatusFile(const string& step_id, open_mode mode, const string& spool_dir, uid_t owner);
    ~StatusFile();
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    // `value` points at an int, a string or an _adapter_window, by kind.
    // The epilog, resource-set and host records are on the disk when save
    // answers STATUS_FILE_OK; the environment records are not synced.
    int save(status_data kind, const void* value);
    // `value` points at an int or a string for a single kind (the last one
    // saved; 0 or "" when never saved), at a SimpleVector<string> for ENV
    // and PROLOG_ENV and a SimpleVector<_adapter_window> for WINDOW (every
    // record appended in saved order). A damaged file gives what its good
    // records hold, with STATUS_FILE_DAMAGED.
    int restore(status_data kind, void* value);
    // Removes the file (the step is over and its end was reported).
    int remove();

    bool usable() const { return fd >= 0; }
    const string& path() const { return file_path; }

private:
    void open(open_mode mode, const string& spool_dir, uid_t owner);
    bool folderUsable(const string& folder, uid_t owner);

    string step;
    string file_path;
    int fd = -1;
    off_t end = 0;
    bool failure_logged = false;
};

#endif
