// Identities looked up in the parent so that a child can take one without a
// user-database lookup, which is not safe between fork and exec. The user
// lookup (qv_getUserID) publishes each user it finds; the credential calls
// that run in a child (qv_linux_setpcred, qvsetpenv) read the table. Entries
// are immutable once published and are never freed, so a reader needs no
// lock: lookups here are async-signal-safe. Writers serialise on a mutex.
#ifndef QV_QVRAPI_PREPARED_IDENTITIES_H
#define QV_QVRAPI_PREPARED_IDENTITIES_H

#include <pwd.h>
#include <sys/types.h>

struct PreparedIdentity {
    uid_t uid;
    gid_t gid;
    int group_count;
    const gid_t* groups;  // the user's supplementary groups, its own group included
    const char* name;
    const char* home;
    const char* shell;
    const PreparedIdentity* retired;  // keeps replaced entries reachable
};

namespace PreparedIdentities {

// Publishes (or refreshes) the entry of `entry->pw_name`.
void publish(const struct passwd* entry, const gid_t* groups, int group_count);
// Async-signal-safe; null when the user was not published.
const PreparedIdentity* byUid(uid_t uid);
const PreparedIdentity* byName(const char* name);

}  // namespace PreparedIdentities

// The supplementary groups of a user (getgrouplist, grown as needed), into
// a malloc'd array the caller frees. 0, or -1 with errno set. Not for a child.
int lookupUserGroups(const char* name, gid_t gid, gid_t** groups, int* count);

#endif
