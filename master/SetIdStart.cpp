/*
 * Cuts a set-user-id start loose from its caller and later decides whether that caller may go on.
 * prepare notes the real uid before setresuid overwrites it. The other methods answer from the two
 * file-scope variables it sets, so it has to run before them.
 */
#include "SetIdStart.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "Master.h"
#include "util/UserLookup.h"

namespace {
bool set_id_start = false;
uid_t caller_uid = 0;

// Every descriptor above 2, whatever the caller left open.
void closeInheritedDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        long top = sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < top; fd++) close((int)fd);
        return;
    }
    int own = dirfd(dir);
    std::vector<int> open_fds;
    while (struct dirent* entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        // Descriptors are collected first and closed after the walk, so the directory does not
        // change while it is read; its own descriptor is left to closedir.
        if (fd > 2 && fd != own) open_fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : open_fds) close(fd);
}
}  // namespace

int SetIdStart::prepare(int argc, char** argv) {
    uid_t real = getuid();
    uid_t effective = geteuid();
    if (real == 0 || effective != 0) return 0;
    set_id_start = true;
    caller_uid = real;
    closeInheritedDescriptors();
    clearenv();
    setenv("PATH", Master::FIXED_PATH, 1);
    for (int i = 1; i < argc; i++) {
        // Comparing two characters catches both -C alone and -C/dir in one argument.
        if (argv[i] != nullptr && strncmp(argv[i], "-C", 2) == 0) {
            fprintf(stderr, "%s: -C is not accepted when the program is started set-user-id.\n",
                    argv[0]);
            return -1;
        }
    }
    if (setresuid(0, 0, 0) != 0) {
        fprintf(stderr, "%s: Cannot become root: %s.\n", argv[0], strerror(errno));
        return -1;
    }
    return 0;
}

bool SetIdStart::active() { return set_id_start; }

uid_t SetIdStart::caller() { return caller_uid; }

bool SetIdStart::callerAllowed(const string& daemon_user, const std::vector<string>& admins) {
    struct passwd entry;
    char* buffer = nullptr;
    int rc = getpwuid_qv(caller_uid, &entry, &buffer, 1024);
    // The name is copied before the buffer behind the entry's strings is freed.
    string name = rc == 0 ? string(entry.pw_name) : string();
    free(buffer);
    // A uid without a user name is refused here, so an empty daemon_user or admin entry cannot
    // match it.
    if (name.empty()) return false;
    if (name == daemon_user) return true;
    for (const string& admin : admins)
        if (admin == name) return true;
    return false;
}
