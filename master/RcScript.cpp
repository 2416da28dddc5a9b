/*
 * Runs a shell script only after its type, owner and mode have been checked, and turns the outcome
 * into a return code and log lines.
 */
#include "RcScript.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "util/Dprintf.h"
#include "util/TimedChild.h"

string RcScript::refusal(const char* path, uid_t owner) {
    struct stat st;
    // lstat examines a link itself; stat would follow it and the next test could never match.
    if (lstat(path, &st) != 0) return string("it cannot be examined: ") + strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != 0 && st.st_uid != owner) return "it is owned by neither root nor the daemons' user";
    // Mode 0755 passes, while 0775 and 0757 are refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by its group or by others";
    return string();
}

int RcScript::run(const char* path, uid_t owner, int deadline_ms) {
    struct stat st;
    if (lstat(path, &st) != 0) return 1;
    string why = refusal(path, owner);
    if (!why.empty()) {
        dprintfx(D_ALWAYS, "The rc script %s is skipped: %s.\n", path, why.c_str());
        return -1;
    }
    const char* argv[] = {"/bin/sh", path, nullptr};
    string output;
    // why is empty at this point and now receives the text that describes a failed run.
    int rc = TimedChild::runMs("/bin/sh", argv, string(), deadline_ms, TimedChild::OUTPUT_KEPT,
                               output, why, nullptr);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "The rc script %s %s.\n", path, why.c_str());
        TimedChild::logOutput(path, output);
    }
    return rc == 0 ? 0 : -1;
}
