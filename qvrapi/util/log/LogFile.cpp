#include "util/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/Printer.h"
#include "util/String.h"
#include "util/TextFunctions.h"

LogFile::LogFile(const char* fileName, long maxSize, int truncOnOpen)
    : PrinterToFile(nullptr, fileName, 1), max_size(maxSize), truncate_next_open(truncOnOpen != 0) {}

LogFile::~LogFile() {
    if (fp) fclose(fp);
    fp = nullptr;
}

int LogFile::open(char* newPath) {
    MutexLock held(*write_lock);
    if (newPath) {
        free(path);
        path = strdupx(newPath);
    } else if (!path) {
        path = strdupx(name);
    }
    if (fp) {
        fclose(fp);
        fp = nullptr;
    }
    int rc = openStream(truncate_next_open);
    if (rc == 0) truncate_next_open = false;
    return rc;
}

// Under the write lock. A daemon running as root must not be led by a link
// planted at its log's path into writing some other file.
int LogFile::openStream(bool truncate) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                    0644);
    if (fd < 0) return -1;
    struct stat st;
    current_size = (fstat(fd, &st) == 0) ? (long)st.st_size : 0;
    fp = fdopen(fd, "a");
    if (!fp) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return 0;
}

// Under the write lock.
void LogFile::rotate() {
    fclose(fp);
    fp = nullptr;
    string old(path);
    old += ".old";
    rename(path, old.c_str());
    // When the new file cannot be made the messages are dropped until a
    // later message manages to open it.
    openStream(true);
}

int LogFile::dprintfx(string* msg) {
    int written = -1;
    {
        MutexLock held(*write_lock);
        if (!fp && path) openStream(false);
        if (fp && msg) {
            if (max_size > 0 && current_size > 0 && current_size + msg->length() > max_size) rotate();
        }
        if (fp && msg) {
            written = fprintf(fp, "%s", msg->c_str());
            fflush(fp);
            if (written > 0) current_size += written;
        }
    }
    delete msg;
    return written;
}

QvPrinter* LogFile::openPrinter(const char* fileName, DebugFlags flags, long maxSize,
                                int logBufferSize, int truncOnOpen) {
    LogFile* file = new LogFile(fileName, maxSize, truncOnOpen);
    if (file->open(nullptr) != 0) {
        int saved = errno;
        delete file;
        errno = saved;
        return nullptr;
    }
    QvPrinter* printer = new QvPrinter(file, flags);
    printer->setHeader(true);
    printer->setLogBufferSize(logBufferSize);
    return printer;
}
