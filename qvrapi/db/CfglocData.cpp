/*
 * Reads the short text file that says how to reach the configuration database: its kind, data
 * source, user and password. get_cfglocData opens the file, checks and reads it through the same
 * descriptor, and parses it into a local record that reaches the caller only when no line was
 * refused. Without a path from the caller it uses one string shared by the process, which
 * setCfglocPath replaces under a mutex.
 */
#include "db/CfglocData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

std::mutex pathLock;  // guards locationPath
string locationPath(QV_CFGLOC_PATH);

// A location file is a few lines; anything much larger is not one.
const int kMostBytes = 64 * 1024;

// Overwrites the characters in place first, since emptying a string need not remove its old text
// from memory.
void wipe(string& s) {
    for (int i = 0; i < s.length(); ++i) const_cast<char*>(s.c_str())[i] = '\0';
    s = "";
}

}  // namespace

CfglocData::~CfglocData() { wipe(password); }

const char* cfglocPath() {
    std::lock_guard<std::mutex> hold(pathLock);
    return locationPath.c_str();
}

void setCfglocPath(const char* path) {
    std::lock_guard<std::mutex> hold(pathLock);
    // Null or an empty path brings the built-in one back.
    locationPath = path != nullptr && *path != '\0' ? path : QV_CFGLOC_PATH;
}

// Returns 0 on success, -1 when there is no file, -2 when it is refused or unreadable, and -3 for
// a malformed line. The record is changed only on 0.
int get_cfglocData(const char* path, CfglocData& out) {
    string file(path != nullptr ? path : cfglocPath());
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only a file that is not there means "no location file": one the
        // caller may not read is refused, never taken for none.
        if (errno == ENOENT) return -1;
        dprintfx(D_ALWAYS, "%s: The database location file %s cannot be opened: %s\n", dprintf_command(),
                 file.c_str(), strerror(errno));
        return -2;
    }
    // Checked on the open file, so that what is read is what was checked.
    struct stat sb;
    // Mode 0640 passes; 0644 and 0602 do not, as one read or write bit for others is enough to
    // refuse.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        close(fd);
        dprintfx(D_ALWAYS,
                 "%s: The database location file %s is not a regular file that only its owner and group can "
                 "use; it is not used.\n",
                 dprintf_command(), file.c_str());
        return -2;
    }
    string text;
    char buf[4096];
    ssize_t n;
    // After the loop n is 0 at the end of the file, negative after an error and positive when the
    // size limit ended it. An interrupted read is repeated.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text += string(buf, static_cast<int>(n));
        if (text.length() > kMostBytes) break;
    }
    close(fd);
    if (n < 0 || text.length() > kMostBytes) {
        wipe(text);
        dprintfx(D_ALWAYS, "%s: The database location file %s cannot be read.\n", dprintf_command(), file.c_str());
        return -2;
    }

    CfglocData got;
    int lineNumber = 0;
    int start = 0;
    int rc = 0;
    while (start < text.length() && rc == 0) {
        int end = text.find('\n', start);
        if (end < 0) end = text.length();
        string line = text.substr(start, end - start);
        // On a last line without a newline, end is the text's length, so start passes it and the
        // loop ends.
        start = end + 1;
        ++lineNumber;
        line.trim();
        if (line.empty() || line[0] == '#') continue;
        // Only the first equals sign splits the line, so a password may contain more. With none,
        // or one in front, the key stays empty and the line is refused.
        int eq = line.find('=');
        string key = eq > 0 ? line.substr(0, eq) : string();
        string value = eq > 0 ? line.substr(eq + 1) : string();
        key.trim();
        value.trim();
        string* field = nullptr;
        if (strcasecmpx(key.c_str(), "kind") == 0) {
            field = &got.type;
        } else if (strcasecmpx(key.c_str(), "dsn") == 0) {
            field = &got.dataSource;
        } else if (strcasecmpx(key.c_str(), "user") == 0) {
            field = &got.user;
        } else if (strcasecmpx(key.c_str(), "password") == 0) {
            field = &got.password;
        }
        if (field == nullptr) {
            // The line itself is not shown: it may hold a password.
            dprintfx(D_ALWAYS, "%s: %s, line %d: expected kind, dsn, user or password = value.\n",
                     dprintf_command(), file.c_str(), lineNumber);
            rc = -3;
        } else {
            *field = value;
        }
        wipe(line);
        wipe(value);
    }
    wipe(text);
    if (rc != 0) return rc;
    out.type = got.type;
    out.dataSource = got.dataSource;
    out.user = got.user;
    wipe(out.password);
    out.password = got.password;
    return 0;
}
