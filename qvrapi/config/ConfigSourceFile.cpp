/*
 * Reads configuration files whole and records where a configuration came from, so that a later
 * check can tell whether a file is still the same. A record describes either a real file, by
 * device, inode, size and modification time, or another kind of source, marked by a prefix on its
 * path. The prefix decides which accessors give a name back, and records carrying one never count
 * as unchanged.
 */
#include "config/ConfigSourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void note(string& errors, const char* path, const char* what) {
    string line;
    line.sprintf("%s: %s\n", path ? path : "(none)", what);
    errors += line;
}

}  // namespace

namespace {
const char DATABASE_PREFIX[] = "database:";
const char CONFIG_HOST_PREFIX[] = "confighost:";
const char CONFIG_STAMP_PREFIX[] = "configstamp:";
}

// The file fields are reused here: size carries the stamp and the modification seconds carry the
// change time.
ConfigSourceFile ConfigSourceFile::database(const string& dataSource, long long stamp, long long changeTime) {
    ConfigSourceFile record;
    record.path = string(DATABASE_PREFIX) + dataSource;
    record.size = (off_t)stamp;
    record.modified.tv_sec = (time_t)changeTime;
    return record;
}

bool ConfigSourceFile::isDatabase() const {
    // sizeof counts the closing NUL, so one is taken off: 9 characters are compared for
    // "database:", and dataSource() returns what follows them.
    return strncmp(path.c_str(), DATABASE_PREFIX, sizeof(DATABASE_PREFIX) - 1) == 0;
}

string ConfigSourceFile::dataSource() const {
    return isDatabase() ? path.substr(sizeof(DATABASE_PREFIX) - 1) : string();
}

ConfigSourceFile ConfigSourceFile::configHost(const string& host) {
    ConfigSourceFile record;
    record.path = string(CONFIG_HOST_PREFIX) + host;
    return record;
}

bool ConfigSourceFile::isConfigHost() const {
    return strncmp(path.c_str(), CONFIG_HOST_PREFIX, sizeof(CONFIG_HOST_PREFIX) - 1) == 0;
}

string ConfigSourceFile::configHostName() const {
    return isConfigHost() ? path.substr(sizeof(CONFIG_HOST_PREFIX) - 1) : string();
}

ConfigSourceFile ConfigSourceFile::configStamp(const string& host, long long stamp, long long changeTime) {
    ConfigSourceFile record;
    record.path = string(CONFIG_STAMP_PREFIX) + host;
    record.size = (off_t)stamp;
    record.modified.tv_sec = (time_t)changeTime;
    return record;
}

bool ConfigSourceFile::isConfigStamp() const {
    return strncmp(path.c_str(), CONFIG_STAMP_PREFIX, sizeof(CONFIG_STAMP_PREFIX) - 1) == 0;
}

string ConfigSourceFile::configStampHost() const {
    return isConfigStamp() ? path.substr(sizeof(CONFIG_STAMP_PREFIX) - 1) : string();
}

bool ConfigSourceFile::unchanged() const {
    // These records name no file, so there is nothing for stat to compare.
    if (isDatabase() || isConfigHost() || isConfigStamp()) return false;
    struct stat now;
    if (stat(path.c_str(), &now) != 0) return false;
    // Device and inode reveal a file replaced under the same name; size and the modification time
    // down to nanoseconds reveal one rewritten in place.
    return now.st_dev == device && now.st_ino == inode && now.st_size == size &&
           now.st_mtim.tv_sec == modified.tv_sec && now.st_mtim.tv_nsec == modified.tv_nsec;
}

int ConfigSourceFile::read(const char* path, string& text, ConfigSourceFile& source,
                           string& errors) {
    if (path == nullptr || *path == '\0') {
        note(errors, path, "no file is named");
        return -1;
    }
    // O_NOCTTY keeps a path that names a terminal from becoming the controlling terminal before
    // the file type is checked.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        note(errors, path, strerror(errno));
        return -1;
    }
    // The identity is taken from the descriptor read, so a file replaced
    // between the check and the read cannot pass for the one checked.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        note(errors, path, strerror(errno));
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        note(errors, path, "is not a regular file");
        close(fd);
        return -1;
    }
    if (st.st_size > LARGEST_FILE) {
        note(errors, path, "is larger than 16 MiB");
        close(fd);
        return -1;
    }
    string read_text;
    char buf[8192];
    long total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            note(errors, path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0) break;
        total += n;
        // The size from fstat is not enough, since the file may grow while it is read; the running
        // total keeps the limit.
        if (total > LARGEST_FILE) {
            note(errors, path, "is larger than 16 MiB");
            close(fd);
            return -1;
        }
        // The configuration parser stops at the first NUL, so a file holding one would lose its
        // remaining lines without a message.
        if (memchr(buf, '\0', (size_t)n) != nullptr) {
            note(errors, path, "is not a text file (it holds a NUL byte)");
            close(fd);
            return -1;
        }
        read_text += string(buf, (int)n);
    }
    close(fd);
    // The outputs are set only here, so every failure above leaves the caller's text and source as
    // they were.
    text = read_text;
    source.path = path;
    source.device = st.st_dev;
    source.inode = st.st_ino;
    source.size = st.st_size;
    source.modified = st.st_mtim;
    return 0;
}

// Resolves a relative path against the directory of the file: "/etc/qv/main" and "local" give
// "/etc/qv/local", the slash at index 7 being kept. An empty or absolute path comes back
// unchanged, as does any path when the file name has no slash.
string ConfigSourceFile::besideFile(const string& file, const string& path) {
    if (path.empty() || path[0] == '/') return path;
    int slash = file.rfind('/');
    if (slash < 0) return path;
    return file.substr(0, slash + 1) + path;
}
