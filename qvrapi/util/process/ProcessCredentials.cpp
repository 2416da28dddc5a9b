/*
 * Wrappers for setting process ids, resource limits and access checks that test their arguments
 * first, so that a bad one gives -1 with errno EINVAL before any system call is made.
 */
#include "util/ProcessCredentials.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "PreparedIdentities.h"
#include "RawCredentials.h"

int qv_linux_setpcred(int uid, int gid) {
    // -1 would read as "leave this id alone" to the system calls.
    if (uid < 0 || gid < 0) {
        errno = EINVAL;
        return -1;
    }
    gid_t own = static_cast<gid_t>(gid);
    const PreparedIdentity* known = PreparedIdentities::byUid(static_cast<uid_t>(uid));
    // A uid with no prepared entry gets a list of one group, its own gid.
    int count = known ? known->group_count : 1;
    const gid_t* groups = known ? known->groups : &own;
    return RawCredentials::setProcessIds(static_cast<uid_t>(uid), own, count, groups);
}

int qv_linux_setrlimit64(int resource, const struct rlimit64* limit) {
    if (!limit) {
        errno = EINVAL;
        return -1;
    }
    return setrlimit64(static_cast<__rlimit_resource_t>(resource), limit) == 0 ? 0 : -1;
}

int qv_linux_getrlimit64(int resource, struct rlimit64* limit) {
    if (!limit) {
        errno = EINVAL;
        return -1;
    }
    return getrlimit64(static_cast<__rlimit_resource_t>(resource), limit) == 0 ? 0 : -1;
}

int qv_accessx(const char* path, int mode, int flags) {
    // Mode 0 passes the mask and asks only whether the path exists. Both accepted flags lead to
    // the same call, since faccessat() succeeds only if every requested mode is allowed.
    if (!path || (mode & ~(R_OK | W_OK | X_OK)) || (flags != 0 && flags != QV_ACCESS_ALL_MODES)) {
        errno = EINVAL;
        return -1;
    }
    // AT_EACCESS: the thread's effective ids, which a per-thread switch set.
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0 ? 0 : -1;
}
