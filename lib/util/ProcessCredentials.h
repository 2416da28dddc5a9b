// Credentials and limits of the calling process, for a child to call between
// fork and exec (all are async-signal-safe there) and for single-threaded
// programs. In a threaded process the per-thread switch of EffectiveIdentity
// is the one to use instead.
#ifndef QV_UTIL_PROCESS_CREDENTIALS_H
#define QV_UTIL_PROCESS_CREDENTIALS_H

#include <sys/resource.h>

// Makes `uid` and `gid` the real, effective and saved ids, setting the
// supplementary groups first, then the group ids, then the user ids, each
// checked. The groups are the ones qv_getUserID recorded for the user in the
// parent; a user it never looked up gets its group `gid` alone, never the
// caller's groups. A uid or gid of -1 (an unknown user) is refused with
// EINVAL before anything changes, so a child can never keep root by
// accident. The caller must be root. 0, or -1 with errno set.
int qv_linux_setpcred(int uid, int gid);

// setrlimit64/getrlimit64 of `resource` (RLIMIT_*): 0, or -1 with errno.
int qv_linux_setrlimit64(int resource, const struct rlimit64* limit);
int qv_linux_getrlimit64(int resource, struct rlimit64* limit);

// The access check of `path` for the calling thread's effective user and
// groups (so that it follows a switch made with EffectiveIdentity): `mode`
// is 0 (exists) or any of 4 (read), 2 (write) and 1 (execute). `flags` is 0,
// or QV_ACCESS_ALL_MODES (32), which some callers pass; both check the same
// way. 0 when allowed; -1 with errno set otherwise.
enum { QV_ACCESS_ALL_MODES = 32 };
int qv_accessx(const char* path, int mode, int flags);

#endif
