// Reentrant lookups in the user database. The getpw*_qv calls work in a
// buffer the caller allocates (`*buffer`, `size` bytes, from malloc) and
// grow it with realloc when the entry does not fit; the caller frees
// *buffer afterwards, whatever the result. Callable from any thread, never
// in a child between fork and exec.
#ifndef QV_UTIL_USER_LOOKUP_H
#define QV_UTIL_USER_LOOKUP_H

#include <pwd.h>
#include <sys/types.h>

// 0 with `entry` filled (its texts point into *buffer); -1 when there is no
// such user (errno 0) or the lookup failed (errno set). A null *buffer is
// allocated here.
int getpwnam_qv(const char* name, struct passwd* entry, char** buffer, int size);
int getpwuid_qv(uid_t uid, struct passwd* entry, char** buffer, int size);

// The user and group ids of the user `name`: 0, or -1 with both set to -1
// when there is no such user. The user's groups are recorded too, so that a
// child started afterwards can take this identity (qv_linux_setpcred,
// qvsetpenv) without a lookup of its own: call it in the parent, before the
// child is started.
int qv_getUserID(const char* name, int& uid, int& gid);

#endif
