// The session keys a receiver keeps (docs/authentication.md, "Session keys
// between daemons"): each registered by a verified credential, with the
// identity it carried, the sender's IP address and the end of the
// credential's lifetime; and the nonces each key's tokens used within the
// window. In memory only, process-wide; any thread.
#ifndef QV_FWORK_SESSION_KEY_TABLE_H
#define QV_FWORK_SESSION_KEY_TABLE_H

#include <sys/types.h>
#include <time.h>

#include <string>

struct SessionToken;

class SessionKeyTable {
public:
    enum { CAPACITY = 4096, NONCES_PER_KEY = 262144, WINDOW_SECONDS = 30 };

    enum Verdict {
        ACCEPTED,
        UNKNOWN,
        EXPIRED,
        OTHER_ADDRESS,
        OTHER_USER,
        STALE,
        BAD_MAC,
        REPLAYED,
        BUSY,
    };

    // Keeps `key` (raw) under `id` for `uid`/`gid`, registered from `ip`,
    // until `expires`. False when not kept: the id is kept already, or the
    // table is full of live keys.
    static bool keep(const std::string& id, const std::string& key, uid_t uid, gid_t gid,
                     const std::string& ip, time_t expires);
    // Checks a token that came from `ip` on a connection whose addresses
    // are `from` (the sender's) and `to` (ours), its first route word
    // `route`, at `now`; ACCEPTED sets uid and gid. The nonce is recorded
    // only for an accepted token.
    static Verdict check(const SessionToken& token, int route, const std::string& from,
                         const std::string& to, const std::string& ip, time_t now, uid_t& uid,
                         gid_t& gid);
    static const char* verdictText(Verdict verdict);
    // Forgets every key (tests).
    static void clear();
};

#endif
