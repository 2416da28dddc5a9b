// A printer object over a daemon's log file, with rotation: when a message
// would take the file past its maximum size, the file is renamed to
// "<name>.old" (replacing the previous one) and a new file is started. The
// object opens and closes its own stream; its write lock serialises whole
// messages and the rotation.
#ifndef QV_UTIL_LOG_FILE_H
#define QV_UTIL_LOG_FILE_H

#include "util/DebugFlags.h"
#include "util/PrinterToFile.h"

class QvPrinter;

class LogFile : public PrinterToFile {
public:
    // `maxSize` in bytes, 0 or less: the file is never rotated. With
    // `truncOnOpen` the first open empties the file; otherwise it appends.
    LogFile(const char* fileName, long maxSize, int truncOnOpen);
    ~LogFile() override;

    // Opens `path`, or the file name given at construction when null; 0 on
    // success, -1 with errno set.
    int open(char* path) override;
    // Rotates when needed, writes the message, flushes and deletes `msg`;
    // returns the characters written, -1 when the file is not open.
    int dprintfx(string* msg) override;

    long size() const { return current_size; }

    // A printer on a newly opened log file: the debug-flag mask, the log
    // file's maximum size, the in-memory log buffer size (0: none) and the
    // truncate-on-open switch, as a process's settings give them. Messages
    // carry the time header. Null, with errno set, when the file cannot be
    // opened. The printer's count is 0: the caller takes the references.
    static QvPrinter* openPrinter(const char* fileName, DebugFlags flags, long maxSize,
                                  int logBufferSize, int truncOnOpen);

private:
    int openStream(bool truncate);
    void rotate();

    long max_size;
    long current_size = 0;
    bool truncate_next_open;
};

#endif
