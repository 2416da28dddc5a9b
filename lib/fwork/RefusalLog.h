// The log lines of refused peers: at most one per source address and
// minute, saying how many refusals it stands for, so that a peer refused
// thousands of times costs a line a minute and not a line each. At most
// ADDRESSES_FOLLOWED addresses are followed at once; refusals of others
// share one line, so that a stream of new addresses cannot grow it. Any
// thread may call it.
#ifndef QV_FWORK_REFUSAL_LOG_H
#define QV_FWORK_REFUSAL_LOG_H

#include <sys/socket.h>

class RefusalLog {
public:
    enum { INTERVAL_SECONDS = 60, ADDRESSES_FOLLOWED = 1024 };

    // Counts a refusal of `peer` (null: no address) and, when its line is
    // due, logs `text` under D_ALWAYS with the count.
    static void note(const struct sockaddr* peer, const char* text);
    // Forgets every address (tests).
    static void reset();
};

#endif
