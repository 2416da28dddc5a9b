#include "config/MasterProcess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Real and effective uid from /proc/<pid>/status.
bool runsAsRoot(const char* pid) {
    char path[300];
    snprintf(path, sizeof(path), "/proc/%s/status", pid);
    FILE* f = fopen(path, "re");
    if (!f) return false;
    char line[256];
    bool root = false;
    while (fgets(line, sizeof(line), f)) {
        unsigned real, effective;
        if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            root = real == 0 && effective == 0;
            break;
        }
    }
    fclose(f);
    return root;
}

// The file the process runs (the link leads to it even when its name is
// gone) is root's and no one else may change it.
bool rootsProgram(const char* link) {
    struct stat st;
    return stat(link, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `wanted` is the resolved program ("" : any named Quivr_master).
bool matchesMaster(long pid, const char* wanted) {
    char link[64], exe[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/%ld/exe", pid);
    ssize_t n = readlink(link, exe, sizeof(exe) - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    bool match;
    if (*wanted) {
        match = strcmp(exe, wanted) == 0;
    } else {
        const char* base = strrchr(exe, '/');
        match = strcmp(base ? base + 1 : exe, "Quivr_master") == 0;
    }
    char pid_text[32];
    snprintf(pid_text, sizeof(pid_text), "%ld", pid);
    return match && rootsProgram(link) && runsAsRoot(pid_text);
}

// The program resolved into `wanted`; false when there is no such file.
bool resolveProgram(const char* program, char* wanted) {
    wanted[0] = '\0';
    return !(program && *program) || realpath(program, wanted) != nullptr;
}

}  // namespace

bool isMasterProcess(pid_t pid, const char* program) {
    char wanted[PATH_MAX];
    if (pid < 1 || !resolveProgram(program, wanted)) return false;
    return matchesMaster(pid, wanted);
}

pid_t findMasterProcess(const char* program) {
    char wanted[PATH_MAX];
    if (!resolveProgram(program, wanted)) return 0;  // no such program: nothing runs it
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    long found = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != nullptr) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid < 1) continue;
        if (found && pid >= found) continue;
        if (matchesMaster(pid, wanted)) found = pid;
    }
    closedir(proc);
    return (pid_t)found;
}
