// The open RAS log of one path, shared by every RASModule of the process
// that writes that path: a reconfiguration makes a new module while the old
// one still drains its queue, and both must go through one file, one record
// count and one roll, or a roll of one would cut off records of the other.
// acquire/release count the modules; `mtx` guards everything else. The
// writer threads of the modules and the RAS timer call it.
#ifndef QV_QVRAPI_RAS_RAS_LOG_FILE_H
#define QV_QVRAPI_RAS_RAS_LOG_FILE_H

#include <stdio.h>

#include "thread/Mutex.h"
#include "util/String.h"
#include "util/UiList.h"

class RASLogFile {
public:
    // How a module rolls the file: after `max_records` records the file is
    // closed, `loading_prog` is run by `interpreter` on it, and it is opened
    // again with `mode`.
    struct RollPlan {
        int max_records;
        string mode;
        string loading_prog;
        string interpreter;
    };

    // A merge program may take this long before it is killed and the file
    // is kept aside instead: the writer waits for it, and a module's
    // finalisation waits for the writer.
    enum { MERGE_TIME_LIMIT = 60 };  // seconds

    // The file of `path`, made on first use; every acquire is paired with
    // one release, the last of which closes the file.
    static RASLogFile* acquire(const string& path);
    static void release(RASLogFile* file);

    // Opens the file if it is not open. The first open appends and counts
    // the records already there: they are not merged yet. 0, or -1 (logged
    // once until an open succeeds).
    int open();
    bool isOpen();
    // Writes the records, one line each, rolling after each max_records-th
    // and flushing at the end, and deletes them. Returns the number of
    // records that could not be written (logged).
    int write(UiList<string>& records, const RollPlan& plan);

private:
    explicit RASLogFile(const string& path);
    ~RASLogFile();

    int openLocked(bool truncate);
    void roll(const RollPlan& plan);
    bool merge(const RollPlan& plan);
    bool renameAside();

    string path;
    int users;  // guarded by the registry's lock

    Mutex mtx;  // guards the members below
    FILE* fp;
    int count;                  // records in the open file
    bool open_failure_logged;
    bool missing_merge_logged;  // the merge program is missing, said once
};

#endif
