/*
 * Writes each message to a borrowed stdio stream, flushes at once and deletes the message even if
 * nothing was written. The destructor frees the name, path and lock but leaves the stream open.
 */
#include "util/PrinterToFile.h"

#include <cstdlib>

#include "util/String.h"
#include "util/TextFunctions.h"

PrinterToFile::PrinterToFile(FILE* stream, const char* name_, int withWriteLock)
    : name(strdupx(name_ ? name_ : "")),
      path(nullptr),
      fp(stream),
      write_lock(withWriteLock ? new Mutex : nullptr) {}

PrinterToFile::~PrinterToFile() {
    delete write_lock;
    free(name);
    free(path);
}

int PrinterToFile::dprintfx(string* msg) {
    // Stays -1 when there is no stream or no message.
    int written = -1;
    if (write_lock) write_lock->lock();
    if (fp && msg) {
        written = fprintf(fp, "%s", msg->c_str());
        fflush(fp);
    }
    if (write_lock) write_lock->unlock();
    delete msg;
    return written;
}
