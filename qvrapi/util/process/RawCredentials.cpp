/*
 * Changes user, group and supplementary group ids, either by direct system call, which affects the
 * calling thread alone, or through the C library. setProcessIds() and raiseToRoot() choose between
 * the two by asking ChildSafe whether this is a framework child.
 */
#include "RawCredentials.h"

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ChildSafe.h"

// 32-bit platforms name the calls with full-width ids differently.
#if defined(SYS_setresuid32)
#define QV_SYS_SETRESUID SYS_setresuid32
#define QV_SYS_SETRESGID SYS_setresgid32
#define QV_SYS_SETGROUPS SYS_setgroups32
#else
#define QV_SYS_SETRESUID SYS_setresuid
#define QV_SYS_SETRESGID SYS_setresgid
#define QV_SYS_SETGROUPS SYS_setgroups
#endif

namespace RawCredentials {

int setGroups(int count, const gid_t* groups) {
    return syscall(QV_SYS_SETGROUPS, count, groups) == 0 ? 0 : -1;
}

int setResGid(gid_t real, gid_t effective, gid_t saved) {
    return syscall(QV_SYS_SETRESGID, real, effective, saved) == 0 ? 0 : -1;
}

int setResUid(uid_t real, uid_t effective, uid_t saved) {
    return syscall(QV_SYS_SETRESUID, real, effective, saved) == 0 ? 0 : -1;
}

// The user id goes last: once root is given up, the groups and group ids could no longer be set. A
// failed step returns at once and leaves the earlier ones in effect.
int setProcessIds(uid_t uid, gid_t gid, int count, const gid_t* groups) {
    if (ChildSafe::inFrameworkChild()) {
        if (setGroups(count, groups) != 0) return -1;
        if (setResGid(gid, gid, gid) != 0) return -1;
        return setResUid(uid, uid, uid);
    }
    if (::setgroups(static_cast<size_t>(count), groups) != 0) return -1;
    if (::setresgid(gid, gid, gid) != 0) return -1;
    return ::setresuid(uid, uid, uid) == 0 ? 0 : -1;
}

int raiseToRoot() {
    // The real and saved ids stay as they are, only the effective one changes.
    if (ChildSafe::inFrameworkChild()) return setResUid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
    return ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 ? 0 : -1;
}

}  // namespace RawCredentials
