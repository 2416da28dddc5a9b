// The user names of verified peer uids, kept for a short time so that a
// busy receiver does not read the user database for every connection: a
// lookup (found or not) is kept HOLD_SECONDS, so a user added, renamed or
// removed here is seen within that time. At most CAPACITY uids are kept
// (the oldest lookups go first). Any thread.
#ifndef QV_FWORK_PEER_USER_NAMES_H
#define QV_FWORK_PEER_USER_NAMES_H

#include <sys/types.h>

#include <string>

class PeerUserNames {
public:
    enum { HOLD_SECONDS = 30, CAPACITY = 1024 };
    // True with `name` set when `uid` has a user here.
    static bool lookup(uid_t uid, std::string& name);
    // Forgets every lookup (tests that change users).
    static void clear();
};

#endif
