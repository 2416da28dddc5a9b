/*
 * Keeps the heartbeat port, interval and address pairs under hb_lock, and does the subnet
 * arithmetic on addresses. Writers take the lock with p, readers share it with pr, and both let go
 * with v. The subnet functions use no shared state and need no lock.
 */
#include "config/QvAdapterHeartbeat.h"

#include <arpa/inet.h>
#include <string.h>

#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void QvAdapterHeartbeat::insertHeartbeatPair(const string& startd_address, const string& regmgr_address) {
    hb_lock.p();
    pairs.push_back(HeartbeatPair(startd_address, regmgr_address));
    hb_lock.v();
}

void QvAdapterHeartbeat::setAdapterHeartbeatPort(int p) {
    hb_lock.p();
    port = p;
    hb_lock.v();
}

void QvAdapterHeartbeat::setAdapterHeartbeatInterval(int seconds) {
    hb_lock.p();
    interval = seconds;
    hb_lock.v();
}

int QvAdapterHeartbeat::adapterHeartbeatPort() {
    hb_lock.pr();
    int p = port;
    hb_lock.v();
    return p;
}

int QvAdapterHeartbeat::adapterHeartbeatInterval() {
    hb_lock.pr();
    int i = interval;
    hb_lock.v();
    return i;
}

// Hands out a copy, so callers can walk the pairs without the lock.
std::vector<QvAdapterHeartbeat::HeartbeatPair> QvAdapterHeartbeat::heartbeatPairs() {
    hb_lock.pr();
    std::vector<HeartbeatPair> copy(pairs.begin(), pairs.end());
    hb_lock.v();
    return copy;
}

void QvAdapterHeartbeat::dump(DebugFlags flags) {
    hb_lock.pr();
    dprintfx(flags, "HB:dump: heartbeat port=%d interval=%d pairs=%d\n", port, interval, (int)pairs.size());
    for (size_t i = 0; i < pairs.size(); i++)
        dprintfx(flags, "HB:dump: pair[%d]=(%s, %s)\n", (int)i, pairs[i].first.c_str(), pairs[i].second.c_str());
    hb_lock.v();
}

int QvAdapterHeartbeat::routeFastPath(QvStream& stream) {
    bool reading = stream.op() == XDR_DECODE;
    // Decoding writes the members, so it needs the lock to itself; encoding only reads them.
    if (reading) hb_lock.p();
    else hb_lock.pr();
    // This order is the format on the wire, and both ends must keep to it. A decode that fails
    // midway leaves the earlier members changed.
    int ok = stream.route(port) && stream.route(interval) && pairs.route(stream);
    hb_lock.v();
    return ok;
}

namespace {
// The bytes of an address of `family`; 0 for any other family.
int addressBytes(int family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }
}  // namespace

int QvAdapterHeartbeat::getSubnet(const char* address, const char* netmask, unsigned char subnet[SUBNET_BYTES],
                                  int family) {
    // Cleared first, so a failure leaves zeros, as do the twelve bytes after an IPv4 subnet.
    memset(subnet, 0, SUBNET_BYTES);
    int bytes = addressBytes(family);
    unsigned char a[SUBNET_BYTES] = {}, m[SUBNET_BYTES] = {};
    // The netmask is parsed as an address of the same family, so a prefix length such as "24"
    // fails.
    if (bytes == 0 || address == nullptr || netmask == nullptr || inet_pton(family, address, a) != 1 ||
        inet_pton(family, netmask, m) != 1)
        return -1;
    for (int i = 0; i < bytes; i++) subnet[i] = a[i] & m[i];
    return 1;
}

int QvAdapterHeartbeat::matchSubnet(const unsigned char* a, const unsigned char* b, int family) {
    int bytes = addressBytes(family);
    // The length test comes first because memcmp over zero bytes reports a match, which would make
    // subnets of an unknown family equal.
    return bytes > 0 && memcmp(a, b, bytes) == 0 ? 1 : 0;
}
