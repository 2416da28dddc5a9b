// The map from network address to host name that tells which machine a
// connection comes from (its source address), never trusting the name a
// peer sends. One per process (theHostMap), loaded from a file at start-up
// and again on reconfiguration; every thread may look up, under its own lock.
//
// File format: one "address hostname" pair per line (the address numeric
// IPv4 or IPv6, the name 1 to 255 letters, digits, '-', '.' or '_'); blank
// lines are skipped and '#' starts a comment running to the end of the line.
// A host may have several addresses; one address may name only one host.
#ifndef QV_FWORK_HOST_MAP_H
#define QV_FWORK_HOST_MAP_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "thread/Mutex.h"
#include "util/String.h"

// One address of a host (port 0).
struct HostAddress {
    struct sockaddr_storage address;
    socklen_t length = 0;

    // The numeric text ("127.0.0.1", "::1").
    string text() const;
};

class HostMap {
public:
    enum { MAX_NAME = 255 };

    HostMap() {}
    HostMap(const HostMap&) = delete;
    HostMap& operator=(const HostMap&) = delete;

    // Replaces the map with the pairs of `text`. Every bad line is described
    // in `errors` ("<source>, line <n>: <what is wrong>", one per line) and
    // then nothing changes: a map half loaded would name peers wrongly.
    // Returns 0, or -1 when some line was bad.
    int parse(const char* text, const char* source, string* errors = nullptr);
    // parse() of a file's contents; failures (the file unreadable, bad
    // lines) are logged under D_ALWAYS. 0 or -1.
    int load(const char* path);
    // Adds one "address hostname" pair to the map in force, for a host the
    // process learns of after loading. 0 when added or already there; -1
    // when the pair is not valid or the address names another host.
    int add(const char* address, const char* name);

    // The host name of an address (an IPv4 address mapped into IPv6 reads as
    // the IPv4 one; the port is ignored). False when the map has none.
    bool hostName(const struct sockaddr* address, socklen_t length, string& name) const;
    // Every address of `name` in file order; empty when it has none.
    std::vector<HostAddress> addressesOf(const char* name) const;
    int size() const;

    // A syntactically valid host name for the map and the registry.
    static bool validHostName(const char* name);

    // The process's host map.
    static HostMap& theHostMap();

private:
    struct Entry {
        HostAddress address;
        string name;
    };
    static bool sameAddress(const HostAddress& a, const HostAddress& b);

    mutable Mutex lock;  // guards entries
    std::vector<Entry> entries;
};

#endif
