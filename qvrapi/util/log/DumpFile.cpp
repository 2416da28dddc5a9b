/*
 * Builds the path of a dump file and opens it for writing, emptied and with mode 0600. A failed
 * open is logged and gives nullptr.
 */
#include "util/DumpFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/Dprintf.h"

string DumpFile::path(const string& directory, const char* name) {
    if (directory.empty()) return string(name);
    string full = directory;
    if (full[full.length() - 1] != '/') full += "/";
    full += name;
    return full;
}

FILE* DumpFile::open(const string& directory, const char* name) {
    string file = path(directory, name);
    // O_NOFOLLOW fails the open when the last path component is a symbolic link, so the link's
    // target is never truncated.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        dprintfx(D_ALWAYS, "Cannot open dump file %s: errno = %d [%s]\n", file.c_str(), saved,
                 strerror(saved));
        // Logging may change errno, so the value from the failed open is put back for the caller.
        errno = saved;
        return nullptr;
    }
    // An existing file keeps its mode through O_CREAT: make it ours.
    fchmod(fd, 0600);
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) close(fd);
    return out;
}
