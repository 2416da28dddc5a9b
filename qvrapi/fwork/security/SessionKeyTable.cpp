/*
 * Holds the session keys peers have registered and checks tokens against them. keep stores a key
 * with its owner, address and expiry; check then finds it by the token's id, tests the token and
 * hands back the owner recorded with the key. Each key remembers the nonces it has accepted, so a
 * token passes once. One mutex guards the table, nonces included.
 */
#include "fwork/SessionKeyTable.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "fwork/SessionToken.h"

namespace {
struct Kept {
    std::string key;
    uid_t uid;
    gid_t gid;
    std::string ip;
    time_t expires;
    // The nonces of the window (their first 64 bits: only tokens with a
    // good MAC are recorded, so no sender can aim at a collision), in
    // arrival order with their token times, and the same as a set.
    std::deque<std::pair<long long, unsigned long long>> nonce_order;
    std::unordered_set<unsigned long long> nonces;
};

// No framework wait happens under it: a standard mutex.
std::mutex table_mtx;
std::map<std::string, Kept>& table() {
    static std::map<std::string, Kept>* kept = new std::map<std::string, Kept>;
    return *kept;
}

void dropExpired(time_t now) {
    std::map<std::string, Kept>& kept = table();
    for (auto it = kept.begin(); it != kept.end();) {
        // A key is dead at the very second of its expiry, the same test as in check.
        if (it->second.expires <= now) it = kept.erase(it);
        else ++it;
    }
}

// Nonces whose token time has left the window can no longer be accepted.
void forgetOldNonces(Kept& k, time_t now) {
    // The limit mirrors the STALE test in check: were the window 60 seconds, a token of time 1000
    // would be stale from 1061 and its nonce dropped from 1061. Token times need not rise in
    // arrival order, so an older one behind a newer front merely stays longer.
    while (!k.nonce_order.empty() &&
           k.nonce_order.front().first + SessionKeyTable::WINDOW_SECONDS < now) {
        k.nonces.erase(k.nonce_order.front().second);
        k.nonce_order.pop_front();
    }
}
}  // namespace

bool SessionKeyTable::keep(const std::string& id, const std::string& key, uid_t uid, gid_t gid,
                           const std::string& ip, time_t expires) {
    std::lock_guard<std::mutex> hold(table_mtx);
    std::map<std::string, Kept>& kept = table();
    // An id already in the table is refused, so a registration cannot replace another's key.
    if (kept.count(id)) return false;
    // Expired keys are swept only when room is needed. If the table is still full, the new key is
    // refused and live ones stay.
    if (kept.size() >= CAPACITY) dropExpired(time(nullptr));
    if (kept.size() >= CAPACITY) return false;
    Kept& k = kept[id];
    k.key = key;
    k.uid = uid;
    k.gid = gid;
    k.ip = ip;
    k.expires = expires;
    return true;
}

// The uid and gid arguments are written only on ACCEPTED; on other verdicts the caller must not
// use them.
SessionKeyTable::Verdict SessionKeyTable::check(const SessionToken& token, int route,
                                                const std::string& from, const std::string& to,
                                                const std::string& ip, time_t now, uid_t& uid,
                                                gid_t& gid) {
    std::lock_guard<std::mutex> hold(table_mtx);
    std::map<std::string, Kept>& kept = table();
    auto at = kept.find(token.id);
    if (at == kept.end()) return UNKNOWN;
    Kept& k = at->second;
    if (k.expires <= now) {
        kept.erase(at);
        return EXPIRED;
    }
    if (k.ip != ip) return OTHER_ADDRESS;
    if (k.uid != token.uid) return OTHER_USER;
    if (token.time < (long long)now - WINDOW_SECONDS || token.time > (long long)now + WINDOW_SECONDS)
        return STALE;
    // The MAC must be checked before the nonce is recorded, or a forged token could fill the
    // window or use up a nonce.
    if (!token.signedBy(k.key, route, from, to)) return BAD_MAC;
    forgetOldNonces(k, now);
    // Sixteen hex digits make 64 bits: a nonce starting "00000000000000ff" is kept as 255.
    unsigned long long nonce = strtoull(token.nonce.substr(0, 16).c_str(), nullptr, 16);
    if (k.nonces.count(nonce)) return REPLAYED;
    // Refuses rather than forgetting a nonce still in the window, which would let its token pass
    // again. Room returns as old nonces expire.
    if (k.nonces.size() >= NONCES_PER_KEY) return BUSY;
    // Set and queue must change together, as forgetOldNonces uses the queue to find what to erase
    // from the set.
    k.nonces.insert(nonce);
    k.nonce_order.emplace_back(token.time, nonce);
    uid = k.uid;
    gid = k.gid;
    return ACCEPTED;
}

const char* SessionKeyTable::verdictText(Verdict verdict) {
    switch (verdict) {
        case ACCEPTED: return "session key accepted";
        case UNKNOWN: return "session key unknown";
        case EXPIRED: return "session key expired";
        case OTHER_ADDRESS: return "session key from another address";
        case OTHER_USER: return "session key of another user";
        case STALE: return "session key token stale";
        case BAD_MAC: return "session key MAC does not match";
        case REPLAYED: return "session key nonce replayed";
        case BUSY: return "session key busy";
    }
    return "session key unknown";
}

void SessionKeyTable::clear() {
    std::lock_guard<std::mutex> hold(table_mtx);
    table().clear();
}
