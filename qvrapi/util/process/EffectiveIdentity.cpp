#include "util/EffectiveIdentity.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "PreparedIdentities.h"
#include "RawCredentials.h"
#include "util/SimpleVector.h"
#include "util/UserLookup.h"

namespace {

const uid_t KEEP_UID = static_cast<uid_t>(-1);
const gid_t KEEP_GID = static_cast<gid_t>(-1);

// What one setEuid replaced.
struct IdentityFrame {
    uid_t euid;
    gid_t egid;
    int group_count;
    gid_t* groups;  // malloc'd
    bool changed;   // false: the switch changed nothing, its undo does nothing
};

SimpleVector<IdentityFrame>& frames() {
    thread_local SimpleVector<IdentityFrame> stack(0, 5);
    return stack;
}

// The calling thread's groups, malloc'd.
int currentGroups(gid_t** groups, int* count) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int n = getgroups(0, nullptr);
        if (n < 0) return -1;
        gid_t* list = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(n > 0 ? n : 1)));
        if (!list) {
            errno = ENOMEM;
            return -1;
        }
        int got = getgroups(n, list);
        if (got >= 0) {
            *groups = list;
            *count = got;
            return 0;
        }
        free(list);
        if (errno != EINVAL) return -1;  // EINVAL: the list grew meanwhile
    }
    return -1;
}

// Puts the thread back to `f`: root first (groups can only change as root),
// then the group id, the groups and the user id.
int restore(const IdentityFrame& f) {
    if (geteuid() != 0 && RawCredentials::setResUid(KEEP_UID, 0, KEEP_UID) != 0) return -1;
    if (RawCredentials::setResGid(KEEP_GID, f.egid, KEEP_GID) != 0) return -1;
    if (RawCredentials::setGroups(f.group_count, f.groups) != 0) return -1;
    if (f.euid != 0 && RawCredentials::setResUid(KEEP_UID, f.euid, KEEP_UID) != 0) return -1;
    return 0;
}

// The account of `uid`: its group and groups (malloc'd). A root without an
// account entry is group 0 alone.
int accountOf(uid_t uid, gid_t* gid, gid_t** groups, int* count) {
    struct passwd entry;
    char* buffer = nullptr;
    int rc = getpwuid_qv(uid, &entry, &buffer, 1024);
    if (rc != 0) {
        int err = errno;
        free(buffer);
        if (uid != 0) {
            errno = err ? err : ENOENT;
            return -1;
        }
        *gid = 0;
        *groups = static_cast<gid_t*>(malloc(sizeof(gid_t)));
        if (!*groups) {
            errno = ENOMEM;
            return -1;
        }
        (*groups)[0] = 0;
        *count = 1;
        return 0;
    }
    *gid = entry.pw_gid;
    rc = lookupUserGroups(entry.pw_name, entry.pw_gid, groups, count);
    int err = errno;
    free(buffer);
    errno = err;
    return rc;
}

}  // namespace

int EffectiveIdentity::setEuid(int uid) {
    IdentityFrame f = {geteuid(), getegid(), 0, nullptr, false};
    int rc = currentGroups(&f.groups, &f.group_count);
    int err = errno;
    SimpleVector<IdentityFrame>& stack = frames();
    stack.insert(f);  // pushed whatever happens, so the caller's unsetEuid pairs with it
    IdentityFrame& top = stack[stack.size() - 1];
    if (rc != 0) {
        errno = err;
        return -1;
    }
    if (uid < 0) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<uid_t>(uid) == f.euid) return 0;

    gid_t gid = 0;
    gid_t* groups = nullptr;
    int count = 0;
    if (accountOf(static_cast<uid_t>(uid), &gid, &groups, &count) != 0) return -1;
    if (f.euid != 0 && RawCredentials::setResUid(KEEP_UID, 0, KEEP_UID) != 0) {
        err = errno;
        free(groups);
        errno = err;
        return -1;
    }
    // From here on the thread has changed: a failure puts it back.
    top.changed = true;
    rc = RawCredentials::setGroups(count, groups);
    if (rc == 0) rc = RawCredentials::setResGid(KEEP_GID, gid, KEEP_GID);
    if (rc == 0 && uid != 0) rc = RawCredentials::setResUid(KEEP_UID, static_cast<uid_t>(uid), KEEP_UID);
    err = errno;
    free(groups);
    if (rc != 0) {
        if (restore(top) == 0) top.changed = false;
        errno = err;
        return -1;
    }
    return 0;
}

int EffectiveIdentity::unsetEuid() {
    SimpleVector<IdentityFrame>& stack = frames();
    int n = stack.size();
    if (n <= 0) {
        errno = EINVAL;
        return -1;
    }
    IdentityFrame f = stack[n - 1];
    stack.resize(n - 1);
    int rc = f.changed ? restore(f) : 0;
    int err = errno;
    free(f.groups);
    errno = err;
    return rc;
}

int EffectiveIdentity::depth() { return frames().size(); }
