// The purge order's body for the daemon tests: the requester's name and id
// as sent, then the hosts to purge, as CtlParms codes them.
#ifndef QV_SCHEDD_SCHEDD_PURGE_REQUEST_H
#define QV_SCHEDD_SCHEDD_PURGE_REQUEST_H

#include <pwd.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "ObjectWords.h"
#include "job/CtlParms.h"

namespace qvharness {

inline Body purgeRequest(const char* user, int uid, const std::vector<std::string>& hosts) {
    CtlParms* parms = new CtlParms();
    parms->get_ref("test");
    parms->user_name = user;
    parms->user_id = uid;
    for (const std::string& h : hosts) parms->command_list.insert(string(h.c_str()));
    std::vector<unsigned> words =
        objectWords(230, 0x12000047, [&](QvStream& stream) { return parms->route(stream) != 0; });
    parms->rel_ref("test");
    Body body;
    appendWords(body, words);
    return body;
}

inline int uidOf(const char* name) {
    struct passwd* pw = getpwnam(name);
    return pw ? (int)pw->pw_uid : -1;
}

}  // namespace qvharness

#endif
