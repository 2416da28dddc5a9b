// A credential of the local credential daemon (munged): encoding binds a
// payload to the identity of the calling thread, decoding gives back the
// payload with the encoder's uid and gid. The daemon's library has no time-out
// of its own, so every call runs on a worker thread started by the caller
// (it inherits the caller's identity) and is given up at a deadline; a worker
// still stuck then ends on its own and frees its state. Static functions,
// any thread.
#ifndef QV_FWORK_MUNGE_CREDENTIAL_H
#define QV_FWORK_MUNGE_CREDENTIAL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/String.h"

class MungeCredential {
public:
    enum Status {
        OK = 0,
        FAILED,       // bad, forged, for another key; or the library failed
        EXPIRED,
        REPLAYED,
        TIMED_OUT,    // no answer before the deadline
        UNREACHABLE,  // no daemon at the socket
        BUSY,         // too many calls stuck past their deadline
    };

    struct Decoded {
        Status status = FAILED;
        uid_t uid = (uid_t)-1;
        gid_t gid = (gid_t)-1;
        std::string payload;
        string error;  // the library's text or ours
    };

    // A credential of `payload`; `ttl` seconds (0: the daemon's default).
    static Status encode(const std::string& payload, int ttl, int deadline_ms,
                         std::vector<unsigned char>& credential, string* error = nullptr);
    static Decoded decode(const std::vector<unsigned char>& credential, int deadline_ms);

    // The daemon's socket; empty (the default) is the library's own path.
    // For test installations that run a daemon of their own.
    static void setSocket(const char* path);

    static const char* statusText(Status status);

    // Workers at most outstanding past their deadline before calls are
    // refused at once (BUSY): a hung daemon must not pile up threads.
    enum { MAX_STUCK = 16 };
};

#endif
