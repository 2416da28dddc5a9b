/*
 * Comments out old settings in a master configuration text and replaces the file on disk as a
 * whole, with a backup that can be put back. rewriteMasterText works on text alone, while
 * readWholeFile and replaceWholeFile do the input and output. The masterfile functions share
 * static buffers for the paths, the backup and two temporary file names, and the signal handler
 * reads the same buffers. setPath has to run before write or restore, since it fills the paths
 * they use.
 */
#include "MasterFileEdit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Blank lines and comments stay as they are, so a second rewrite does not put another # before a
// line already commented out.
bool keptLine(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && isspace((unsigned char)line[at])) at++;
    return at == line.size() || line[at] == '#';
}

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = (char)tolower((unsigned char)c);
    return out;
}

// Looks for the word anywhere in the line, whatever its letter case. "QuivrConfigShmKey = 5"
// contains quivrconfig but is left out by the second test.
bool names(const std::string& line, MasterRewrite rewrite) {
    std::string low = lowered(line);
    if (rewrite == REWRITE_QUIVRDB) return low.find("quivrdb") != std::string::npos;
    return low.find("quivrconfig") != std::string::npos && low.find("quivrconfigshmkey") == std::string::npos;
}

int writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

}  // namespace

// With REWRITE_QUIVRDB and the source y, the lines "A = 1" and "QuivrDB = x" become "A = 1",
// "#QuivrDB = x" and "QuivrDB = y". A last line without a newline gets one.
std::string rewriteMasterText(const std::string& text, MasterRewrite rewrite, const std::string& dataSource) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        if (!keptLine(line) && names(line, rewrite)) out += "#";
        out += line + "\n";
    }
    if (rewrite == REWRITE_QUIVRDB) out += "QuivrDB = " + dataSource + "\n";
    return out;
}

int readWholeFile(const char* path, std::string& text) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the S_ISREG test then
    // refuses it. text is changed only after a full read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    std::string got;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        got.append(chunk, (size_t)n);
    }
    close(fd);
    text.swap(got);
    return 0;
}

// Readers of path see the old file or the complete new one, because rename swaps the name in one
// step; temp must be on the same filesystem. It works on plain pointers and system calls, without
// allocating, as the signal handler calls it too.
int replaceWholeFile(const char* path, const char* temp, const char* folder, const char* text, size_t length,
                     mode_t mode, uid_t uid, gid_t gid) {
    unlink(temp);  // a leftover of a run that ended before its rename
    // O_EXCL makes sure the file is new, and 0600 keeps other users out until the owner and the
    // final mode are set.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The owner first: a change of owner may clear mode bits.
    bool ok = writeAll(fd, text, length) == 0 && fchown(fd, uid, gid) == 0 && fchmod(fd, mode & 07777) == 0 &&
              fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temp, path) == 0;
    if (!ok) {
        unlink(temp);
        return -1;
    }
    // Syncing the folder makes the rename itself durable. Its result is ignored, since the new
    // file is already in place.
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

namespace masterfile {

namespace {

// Plain buffers, complete before `armed` is set: the handler reads them.
char master_path[4096];
// Leaves room for the suffix: 4095 characters of path plus the 14 of ".qvrconfig-new" are 4109.
char temp_path[4200];
char folder_path[4096];
char* backup_text = nullptr;
size_t backup_length = 0;
mode_t backup_mode = 0644;
uid_t backup_uid = 0;
gid_t backup_gid = 0;
volatile sig_atomic_t armed = 0;
char temp_config[4096];
char temp_admin[4096];

void copyInto(char* buffer, size_t size, const char* text) {
    strncpy(buffer, text ? text : "", size - 1);
    buffer[size - 1] = '\0';
}

// Puts the backup back before it removes the temporary files, then uses _exit, because exit would
// run cleanup that is not allowed in a signal handler.
void onSignal(int) {
    if (armed && backup_text != nullptr)
        replaceWholeFile(master_path, temp_path, folder_path, backup_text, backup_length, backup_mode, backup_uid,
                         backup_gid);
    if (temp_config[0]) unlink(temp_config);
    if (temp_admin[0]) unlink(temp_admin);
    _exit(1);
}

}  // namespace

void setPath(const std::string& path) {
    copyInto(master_path, sizeof(master_path), path.c_str());
    std::string temp = path + ".qvrconfig-new";
    copyInto(temp_path, sizeof(temp_path), temp.c_str());
    size_t slash = path.rfind('/');
    // "/etc/x" gives "/etc", "/x" gives "/" and "x" gives ".".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    copyInto(folder_path, sizeof(folder_path), folder.c_str());
}

const char* path() { return master_path; }

int write(const std::string& text, mode_t mode, uid_t uid, gid_t gid) {
    return replaceWholeFile(master_path, temp_path, folder_path, text.data(), text.size(), mode, uid, gid);
}

// armed is cleared first and set last, so a signal in between finds no half-filled backup. If
// malloc fails, it stays clear and hasBackup returns false.
void keepBackup(const std::string& text, mode_t mode, uid_t uid, gid_t gid) {
    armed = 0;
    char* copy = (char*)malloc(text.size() + 1);
    if (copy == nullptr) return;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    backup_text = copy;
    backup_length = text.size();
    backup_mode = mode;
    backup_uid = uid;
    backup_gid = gid;
    armed = 1;
}

bool hasBackup() { return armed && backup_text != nullptr; }

int restore() {
    if (!hasBackup()) return 0;
    return replaceWholeFile(master_path, temp_path, folder_path, backup_text, backup_length, backup_mode,
                            backup_uid, backup_gid);
}

// After this a signal leaves the master file alone but still removes the temporary files.
void disarm() { armed = 0; }

void setTemporaryFiles(const char* config, const char* admin) {
    copyInto(temp_config, sizeof(temp_config), config);
    copyInto(temp_admin, sizeof(temp_admin), admin);
}

void installSignalHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Blocking the three signals while the handler runs keeps a second one from interrupting a
    // restore halfway.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGQUIT);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
}

}  // namespace masterfile
