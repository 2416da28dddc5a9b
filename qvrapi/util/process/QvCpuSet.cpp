/*
 * Manages named cpusets as directories directly below the cgroup mount that has the cpuset
 * controller: making one is a mkdir and writes to its control files, attaching a process is a
 * write to its tasks file, freeing one is an rmdir. Nothing is cached, so setDirectory() looks the
 * mount up again on each call. A set has to be made before a process can be attached to it.
 */
#include "util/QvCpuSet.h"

#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/BitVector.h"

namespace {

// Refusing a slash and a leading dot rules out ".." and keeps the set directly below the
// hierarchy's root.
bool validName(const string& name) {
    return name.length() > 0 && name[0] != '.' && strchr(name.c_str(), '/') == nullptr;
}

// The set's directory, or "" (errno set) for a bad name or no hierarchy.
string setDirectory(const string& name) {
    if (!validName(name)) {
        errno = EINVAL;
        return string();
    }
    string root = QvCpuSet::hierarchy();
    if (root.empty()) {
        errno = ENOENT;
        return string();
    }
    return root + "/" + name;
}

// One write carries the whole text, because the kernel takes each write to a control file as a
// complete request; a short write counts as failure. errno is kept across close().
int writeText(const string& path, const string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    ssize_t n = write(fd, text.c_str(), (size_t)text.length());
    int err = errno;
    close(fd);
    errno = err;
    return n == (ssize_t)text.length() ? 0 : -1;
}

string readText(const string& path) {
    string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n > 0) {
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) n--;
        text = string(buffer, (int)n);
    }
    return text;
}

}  // namespace

string QvCpuSet::hierarchy() {
    FILE* mounts = setmntent("/proc/self/mounts", "r");
    if (mounts == nullptr) return string();
    string found;
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(mounts, &entry, buffer, sizeof(buffer)) != nullptr) {
        // The unified hierarchy is mounted with type cgroup2, so it does not match.
        if (strcmp(entry.mnt_type, "cgroup") == 0 && hasmntopt(&entry, "cpuset") != nullptr) {
            found = entry.mnt_dir;
            break;
        }
    }
    endmntent(mounts);
    return found;
}

int QvCpuSet::makeCpuSet(const string& name, const BitVector& cpus) {
    string dir = setDirectory(name);
    if (dir.empty()) return -1;
    string list;
    for (int cpu = 0; cpu < cpus.size(); cpu++) {
        if (!cpus.test(cpu)) continue;
        if (!list.empty()) list += ",";
        list += cpu;
    }
    if (list.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    // A cpuset without memory nodes accepts no tasks, so the new set gets the root's nodes.
    string mems = readText(hierarchy() + "/cpuset.mems");
    if (writeText(dir + "/cpuset.mems", mems) != 0 || writeText(dir + "/cpuset.cpus", list) != 0) {
        int err = errno;
        rmdir(dir.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

int QvCpuSet::attach(const string& name, pid_t pid) {
    string dir = setDirectory(name);
    if (dir.empty()) return -1;
    string text;
    text += (int)pid;
    return writeText(dir + "/tasks", text);
}

int QvCpuSet::freeCpuSet(const string& name) {
    string dir = setDirectory(name);
    if (dir.empty()) return -1;
    // Fails with EBUSY while processes are still in the set.
    return rmdir(dir.c_str());
}
