// The session keys a daemon sends with (docs/authentication.md, "Session
// keys between daemons"): per peer address, user and group, the key the
// peer accepted, or the fresh key a registration offers, or a time until
// which the peer gets full credentials. In memory only, process-wide; any
// thread.
#ifndef QV_FWORK_SESSION_KEY_CACHE_H
#define QV_FWORK_SESSION_KEY_CACHE_H

#include <sys/types.h>
#include <time.h>

#include <string>

class SessionKeyCache {
public:
    enum {
        CAPACITY = 4096,
        KEY_SECONDS = 300,        // the lifetime a registration asks for
        USE_MARGIN_SECONDS = 30,  // a key is not used in its last seconds
        FULL_SECONDS = 60,        // full credentials after a failed registration
        KEY_USES = 100000,        // tokens per key, well below a receiver's nonces per key
    };
    enum Form { FULL, REGISTRATION, TOKEN };

    struct Choice {
        Form form = FULL;
        std::string peer;  // the peer's address:port
        uid_t uid = 0;
        gid_t gid = 0;
        std::string id;   // hex
        std::string key;  // raw
    };

    // What the first header of a new connection to `peer` carries for
    // `uid`/`gid` at `now`: a token with the accepted key, a registration
    // with a fresh one, or (after a failed registration) a full credential.
    static Choice choose(const std::string& peer, uid_t uid, gid_t gid, time_t now);
    // The first transaction of a connection opened with `choice` ended:
    // an accepted registration makes its key the one to use, a failed one
    // sends full credentials for FULL_SECONDS; a failed token connection
    // forgets its key. True when the transaction should be attempted again
    // at once (a failed token connection).
    static bool outcome(const Choice& choice, bool ok, time_t now);
    // Forgets everything (tests).
    static void clear();
};

#endif
