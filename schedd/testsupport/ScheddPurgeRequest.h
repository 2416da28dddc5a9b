// The purge order's body for the daemon tests: the requester's name and id
// as sent, then the hosts to purge, as CtlParms codes them.
#ifndef QV_SCHEDD_SCHEDD_PURGE_REQUEST_H
#define QV_SCHEDD_SCHEDD_PURGE_REQUEST_H

#include <pwd.h>

#include <string>
#include <vector>

#include "ControlRequest.h"

namespace qvharness {

// A purge is the control order of type 0.
inline Body purgeRequest(const char* user, int uid, const std::vector<std::string>& hosts) {
    return controlRequest(0, user, uid, hosts);
}

inline int uidOf(const char* name) {
    struct passwd* pw = getpwnam(name);
    return pw ? (int)pw->pw_uid : -1;
}

}  // namespace qvharness

#endif
