// A printer object over an open stdio stream. The stream belongs to whoever
// created it (subclasses that open their own file close it). With a write
// lock, whole messages from different threads are serialised on the stream;
// without one, the object writes without locking.
#ifndef QV_UTIL_PRINTER_TO_FILE_H
#define QV_UTIL_PRINTER_TO_FILE_H

#include <cstdio>

#include "util/PrinterObj.h"

class PrinterToFile : public PrinterObj {
public:
    // `name` is what getName returns; a non-zero `withWriteLock` gives the
    // object its write lock.
    PrinterToFile(FILE* stream, const char* name, int withWriteLock);
    ~PrinterToFile() override;

    // Writes the text with "%s", flushes, deletes `msg`; returns the count
    // the write returned (-1 without a stream).
    int dprintfx(string* msg) override;
    // Copying the output elsewhere is not supported.
    int dcopy(char*) override { return -1; }
    const char* getName() override { return name; }
    FILE* get_fp() override { return fp; }
    // Nothing to do: every message is flushed as it is written.
    void flushPrint() override {}

protected:
    char* name;
    char* path;  // the file the stream writes to; null for a stream given open
    FILE* fp;
    Mutex* write_lock;  // may be null: no locking
};

#endif
