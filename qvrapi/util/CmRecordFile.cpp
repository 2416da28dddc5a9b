#include "util/CmRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

const char* const CM_RECORD_FILE = "Quivr_CM";

namespace {

// The open(2) flags of an fopen mode; false for a mode fopen refuses too.
bool openFlags(const char* mode, int* flags, bool* creates) {
    bool update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        *flags = update ? O_RDWR : O_RDONLY;
        *creates = false;
        return true;
    case 'w':
        *flags = (update ? O_RDWR : O_WRONLY) | O_TRUNC;
        *creates = true;
        return true;
    case 'a':
        *flags = (update ? O_RDWR : O_WRONLY) | O_APPEND;
        *creates = true;
        return true;
    default:
        return false;
    }
}

}  // namespace

FILE* OpenCmFile(const char* directory, const char* mode) {
    if (!directory || !mode) return nullptr;
    int flags = 0;
    bool creates = false;
    if (!openFlags(mode, &flags, &creates)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path = std::string(directory) + "/" + CM_RECORD_FILE;
    flags |= O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    bool created = false;
    // Creating exclusively tells a file this call made (which gets its mode)
    // from one that was there; a file removed between the two opens is
    // created on the next round.
    for (int round = 0; round < 3 && fd < 0; round++) {
        if (creates) {
            fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) return nullptr;
        }
        fd = open(path.c_str(), flags);
        if (fd < 0 && !(creates && errno == ENOENT)) return nullptr;
    }
    if (fd < 0) return nullptr;
    if (created && fchmod(fd, 0644) != 0) {
        int saved = errno;
        close(fd);
        unlink(path.c_str());
        errno = saved;
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

char* ReadCmRec(const char* directory) {
    FILE* stream = OpenCmFile(directory, "rb");
    if (!stream) return nullptr;
    char buffer[CM_RECORD_MAX + 1];
    size_t got = fread(buffer, 1, CM_RECORD_MAX, stream);
    bool failed = ferror(stream) != 0;
    fclose(stream);
    if (failed) return nullptr;
    buffer[got] = '\0';
    return strdup(buffer);
}
