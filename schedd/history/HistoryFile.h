// The base of the job-queue daemon's two accounting files (JobHistoryFile,
// ReservationHistoryFile): the path, the descriptor while open and the one
// lock ("History File Lock") that serialises appends and brackets the
// shipping of the file to the accounting merge (init ... complete). The
// daemon owns each object (WmDaemon::jobHistory, reservationHistory) and
// replaces it only with the configuration lock held for write, so a holder
// of the configuration lock shared may use it. historyFd is guarded by the
// lock, apart from the daemon's own open at creation and close at deletion
// (HistoryFile::create, HistoryFile::discard), which take it too.
#ifndef QV_SCHEDD_HISTORY_FILE_H
#define QV_SCHEDD_HISTORY_FILE_H

#include "thread/Semaphore.h"
#include "util/String.h"

class Context;
class FileDesc;

class HistoryFile {
public:
    // The mode comes from the local cluster's HISTORY_PERMISSION as it is
    // now (QvCluster::CheckSetHistoryPermission; 0660 without a cluster):
    // an object lives for one reading of the configuration.
    explicit HistoryFile(const string& path);
    virtual ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // Closes, then (unless the daemon is shutting down) sets the path's mode
    // and opens it for reading and appending, creating it with the mode.
    // A file that cannot be opened is logged and leaves historyFd null.
    virtual void open();
    virtual void close();
    // The subclasses' record of one step or reservation: 0, or -1 after a
    // failure, which switches their accounting off and mails the
    // administrators. The caller holds the lock of what it appends.
    virtual int append(Context* record);
    // Takes the lock for write and keeps it; opens. -2 when the file cannot
    // be opened, -1 when it is empty, 1 with the file at its start.
    virtual int init();
    // After init: empties the file when `truncate` is not 0, closes it when
    // its accounting is off, and releases the lock.
    virtual void complete(int truncate);
    // Whether the daemon's accounting flags keep this file.
    virtual int acctEnabled();

    const string& path() const { return history_file; }
    // The open descriptor, null while closed; for the holder of the lock.
    FileDesc* fileDesc() const { return historyFd; }
    int mode() const { return history_mode; }

    // The daemon's own steps around the object (the configuration lock held
    // for write): make and open it, and close and delete it, each under the
    // lock traced with the class's LOCK_LABEL; discard leaves `file` null.
    template <class T>
    static T* create(const string& path) {
        T* file = new T(path);
        file->openLocked(T::LOCK_LABEL);
        return file;
    }
    template <class T>
    static void discard(T*& file) {
        if (file == nullptr) return;
        file->closeLocked(T::LOCK_LABEL);
        delete file;
        file = nullptr;
    }

protected:
    // The administrators' mail of a failed append, sent after the lock is
    // released: the subject of set 21 number 61, then `error_line`, the
    // line of set 21 `disabled_number` (`disabled_text` with the program
    // and the host) and the line that says how to turn accounting on again.
    static void mailAppendFailure(const string& error_line, int disabled_number,
                                  const char* disabled_text);

    string history_file;
    FileDesc* historyFd = nullptr;
    Semaphore lock;

private:
    void openLocked(const char* label);
    void closeLocked(const char* label);
    int history_mode;
};

#endif
