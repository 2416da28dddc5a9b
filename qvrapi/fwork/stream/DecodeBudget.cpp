#include "fwork/DecodeBudget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "util/Dprintf.h"

namespace {
// The peer's numeric address, for the log line.
std::string peerOf(int fd) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    if (fd < 0 || getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&peer)->sin_addr, text, sizeof(text));
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(&peer)->sin6_addr, text, sizeof(text));
    else if (peer.ss_family == AF_UNIX)
        return "a local process";
    return text;
}
}  // namespace

std::atomic<size_t> DecodeBudget::process_limit{0};
std::atomic<size_t> DecodeBudget::process_charged{0};

bool DecodeBudget::charge(size_t length, int fd) {
    if (!counted) return true;
    const char* passed = nullptr;
    if (limit > 0 && (length > limit || charged > limit - length)) {
        passed = "the bytes one transaction may decode (MAX_INBOUND_TRANSACTION_BYTES)";
    } else {
        size_t bound = process_limit;
        size_t before = process_charged.fetch_add(length);
        if (bound > 0 && (length > bound || before > bound - length)) {
            process_charged.fetch_sub(length);
            passed = "the bytes all connections together may decode (MAX_INBOUND_BYTES)";
        }
    }
    if (passed == nullptr) {
        charged += length;
        return true;
    }
    if (!refused) {
        refused = true;
        dprintfx(D_ALWAYS, "A transaction from %s sent an item of %zu bytes, past %s; it fails.\n",
                 peerOf(fd).c_str(), length, passed);
    }
    return false;
}

void DecodeBudget::release() {
    if (charged > 0) process_charged.fetch_sub(charged);
    charged = 0;
    refused = false;
}
