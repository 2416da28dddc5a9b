/*
 * Resolves a user's ids at construction and has the child take on that user's credentials, or
 * exit, before its program runs.
 */
#include "TrackerProcess.h"

#include <unistd.h>

#include <cerrno>

#include "util/ProcessCredentials.h"
#include "util/UserLookup.h"

TrackerProcess::TrackerProcess(const string& name) : user(name), uid(-1), gid(-1) {
    if (qv_getUserID(user.c_str(), uid, gid) != 0) uid = gid = -1;
}

void TrackerProcess::initialize() {
    if (geteuid() != 0 && seteuid(0) != 0) {
        childMessage("Error: cannot set uid to %d. errno = %d\n", 0, errno);
        // _exit skips the atexit handlers and stdio buffers inherited from the parent.
        _exit(-1);
    }
    if (qv_linux_setpcred(uid, gid) != 0) {
        childMessage("Error: cannot set user to %s. errno = %d\n", user.c_str(), errno);
        _exit(-1);
    }
}

void TrackerProcess::exec_failure() {
    childMessage("Error: exec of monitor process failed. errno = %d (%m)\n", errno);
}
