/*
 * Replaces a host name in place with the canonical name the resolver gives; a name that is empty,
 * in the host map or unknown to the resolver stays as typed.
 */
#include "fwork/HostNameCompletion.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "fwork/HostMap.h"

void adjustHostName(string& name) {
    if (name.empty() || !HostMap::theHostMap().addressesOf(name.c_str()).empty()) return;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Without this flag the resolver leaves ai_canonname null, and the name would stay short.
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return;
    if (found && found->ai_canonname && found->ai_canonname[0]) name = found->ai_canonname;
    freeaddrinfo(found);
}
