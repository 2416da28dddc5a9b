/*
 * Looks up passwd entries by name or uid into a buffer the caller owns, doubling it while the C
 * library reports ERANGE. Both wrappers hand a lambda around getpwnam_r or getpwuid_r to one
 * shared loop, which returns 0, or -1 with errno telling why. qv_getUserID builds on the lookup by
 * name and, for a known user whose groups can be read, publishes entry and groups to
 * PreparedIdentities.
 */
#include "util/UserLookup.h"

#include <errno.h>
#include <stdlib.h>

#include "PreparedIdentities.h"

namespace {

// Entries beyond this are refused rather than grown into without end.
const size_t LARGEST_BUFFER = 1 << 20;

// The caller frees *buffer, after a failure too: it may have been allocated or moved here, and the
// strings of `entry` point into it. An unknown user gives -1 with errno 0, which tells it from a
// failed lookup.
template <class Lookup>
int lookupGrowing(Lookup lookup, struct passwd* entry, char** buffer, int size) {
    if (!entry || !buffer) {
        errno = EINVAL;
        return -1;
    }
    size_t have = size > 0 ? static_cast<size_t>(size) : 128;
    if (!*buffer) {
        *buffer = static_cast<char*>(malloc(have));
        if (!*buffer) {
            errno = ENOMEM;
            return -1;
        }
    }
    for (;;) {
        struct passwd* found = nullptr;
        int rc = lookup(entry, *buffer, have, &found);
        if (rc == 0) {
            if (found) return 0;
            errno = 0;
            return -1;
        }
        // From 1024 the tries go 2048, 4096 and so on; ERANGE at 1 << 20 or more ends them.
        if (rc != ERANGE || have >= LARGEST_BUFFER) {
            errno = rc;
            return -1;
        }
        char* bigger = static_cast<char*>(realloc(*buffer, have * 2));
        if (!bigger) {
            errno = ENOMEM;
            return -1;
        }
        *buffer = bigger;
        have *= 2;
    }
}

}  // namespace

int getpwnam_qv(const char* name, struct passwd* entry, char** buffer, int size) {
    if (!name || !*name) {
        errno = 0;
        return -1;
    }
    return lookupGrowing(
        [name](struct passwd* e, char* b, size_t n, struct passwd** found) {
            return getpwnam_r(name, e, b, n, found);
        },
        entry, buffer, size);
}

int getpwuid_qv(uid_t uid, struct passwd* entry, char** buffer, int size) {
    return lookupGrowing(
        [uid](struct passwd* e, char* b, size_t n, struct passwd** found) {
            return getpwuid_r(uid, e, b, n, found);
        },
        entry, buffer, size);
}

int qv_getUserID(const char* name, int& uid, int& gid) {
    uid = -1;
    gid = -1;
    struct passwd entry;
    char* buffer = nullptr;
    int rc = getpwnam_qv(name, &entry, &buffer, 1024);
    if (rc == 0) {
        uid = static_cast<int>(entry.pw_uid);
        gid = static_cast<int>(entry.pw_gid);
        gid_t* groups = nullptr;
        int count = 0;
        // Without the group list the user is still known; a child then gets
        // the user's own group only.
        if (lookupUserGroups(entry.pw_name, entry.pw_gid, &groups, &count) == 0) {
            PreparedIdentities::publish(&entry, groups, count);
            free(groups);
        }
    }
    // Freed last, since entry.pw_name points into it.
    free(buffer);
    return rc == 0 ? 0 : -1;
}
