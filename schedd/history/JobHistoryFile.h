// The job history file: one XDR record per finished step, holding the
// step's job with that step alone among its steps, coded under the route
// word 0x27000000. historyStream, the record stream over historyFd, is
// guarded by the history lock as historyFd is.
#ifndef QV_SCHEDD_JOB_HISTORY_FILE_H
#define QV_SCHEDD_JOB_HISTORY_FILE_H

#include "HistoryFile.h"

class QvStream;
class Step;

class JobHistoryFile : public HistoryFile {
public:
    // How the daemon traces the lock when it opens and closes the file.
    static constexpr const char* LOCK_LABEL = "Job History File Lock";

    explicit JobHistoryFile(const string& path) : HistoryFile(path) {}
    ~JobHistoryFile() override;

    // HistoryFile::open, then a fresh encoding record stream on the file.
    void open() override;
    void close() override;
    // Appends `step` (a Step) and marks it accounted (Step::acct_finished).
    // With no open file the write fails: A_ON is cleared, the
    // administrators are mailed (after the lock is released) and -1
    // returned; an open file without a stream is only logged. The step's
    // own lock is not taken on this stream, so the caller may hold it.
    int append(Context* step) override;
    // A_ON of the daemon's accounting flags.
    int acctEnabled() override;
    // The step's usage, machine by machine and dispatch by dispatch, in
    // the log (under the usage trace's flags).
    void display_step_usage(Step* step);

private:
    QvStream* historyStream = nullptr;  // owned
};

#endif
