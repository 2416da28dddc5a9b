// A credential of the local credential daemon (munged): encoding binds a
// payload to the identity of the calling thread, decoding gives back the
// payload with the encoder's uid and gid and the credential's lifetime.
// Each call runs in the calling thread (which so carries its own identity)
// with the global control lock given up, bounded by the library's own
// socket time-out (about 10 s against a daemon that takes a request and
// never answers; at once when no daemon listens). Static functions, any
// thread.
#ifndef QV_FWORK_MUNGE_CREDENTIAL_H
#define QV_FWORK_MUNGE_CREDENTIAL_H

#include <sys/types.h>
#include <time.h>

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
        TIMED_OUT,    // the daemon took the request and did not answer in time
        UNREACHABLE,  // no daemon at the socket
    };

    struct Decoded {
        Status status = FAILED;
        uid_t uid = (uid_t)-1;
        gid_t gid = (gid_t)-1;
        std::string payload;
        time_t encoded = 0;  // when the credential was made (the daemon's clock)
        int ttl = 0;         // its lifetime from then, seconds
        string error;        // the library's text or ours
    };

    // A credential of `payload`; `ttl` seconds (0: the daemon's default);
    // only `decoder` may decode it when that is not -1.
    static Status encode(const std::string& payload, int ttl, std::vector<unsigned char>& credential,
                         string* error = nullptr, uid_t decoder = (uid_t)-1);
    static Decoded decode(const std::vector<unsigned char>& credential);

    // The daemon's socket; empty (the default) is the library's own path.
    // For test installations that run a daemon of their own.
    static void setSocket(const char* path);

    static const char* statusText(Status status);
};

#endif
