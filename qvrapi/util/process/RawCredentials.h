// The credential system calls made directly, without the C library's
// wrappers. On Linux credentials belong to each thread; the library's
// wrappers signal every thread of the process to change them all, which is
// what the per-thread identity switch must avoid and what a freshly forked
// child cannot safely do. All are async-signal-safe: 0, or -1 with errno.
#ifndef QV_QVRAPI_RAW_CREDENTIALS_H
#define QV_QVRAPI_RAW_CREDENTIALS_H

#include <sys/types.h>

namespace RawCredentials {

int setGroups(int count, const gid_t* groups);
// -1 (as the unsigned id) leaves an id as it is, as with setresuid(2).
int setResGid(gid_t real, gid_t effective, gid_t saved);
int setResUid(uid_t real, uid_t effective, uid_t saved);

// Takes uid and gid for real, effective and saved ids, groups first: the
// process credentials of a child. Raw calls in a framework child, the C
// library's process-wide calls elsewhere. Each step is checked.
int setProcessIds(uid_t uid, gid_t gid, int count, const gid_t* groups);
// Makes the effective user id 0 again (the real or saved id must be 0), with
// the same choice of calls.
int raiseToRoot();

}  // namespace RawCredentials

#endif
