/*
 * Chooses, for each peer, uid and gid, how the next connection identifies itself: by a kept
 * session key, by registering a new one, or by full credentials. The caller takes a Choice from
 * choose and reports the result to outcome, which keeps the key or falls back. Entries live in one
 * bounded map under one mutex.
 */
#include "fwork/SessionKeyCache.h"

#include <map>
#include <mutex>
#include <tuple>

#include "fwork/SessionToken.h"

namespace {
struct Entry {
    std::string id;   // the accepted key, empty when none
    std::string key;
    time_t use_until = 0;
    int uses = 0;
    time_t full_until = 0;  // full credentials until then
    time_t touched = 0;
};
typedef std::tuple<std::string, uid_t, gid_t> Slot;

std::mutex cache_mtx;
std::map<Slot, Entry>& cache() {
    static std::map<Slot, Entry>* kept = new std::map<Slot, Entry>;
    return *kept;
}

// The caller must hold cache_mtx for as long as it uses the reference, since a later call may
// evict the entry. A new slot in a full map displaces the one touched longest ago.
Entry& entryFor(const Slot& slot, time_t now) {
    std::map<Slot, Entry>& kept = cache();
    auto at = kept.find(slot);
    if (at == kept.end() && kept.size() >= SessionKeyCache::CAPACITY) {
        auto oldest = kept.begin();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->second.touched < oldest->second.touched) oldest = it;
        kept.erase(oldest);
    }
    Entry& e = kept[slot];
    e.touched = now;
    return e;
}
}  // namespace

SessionKeyCache::Choice SessionKeyCache::choose(const std::string& peer, uid_t uid, gid_t gid,
                                                time_t now) {
    Choice c;
    c.peer = peer;
    c.uid = uid;
    c.gid = gid;
    std::lock_guard<std::mutex> hold(cache_mtx);
    Entry& e = entryFor(Slot(peer, uid, gid), now);
    // A refused registration leads here: no key is offered until the time has passed.
    if (e.full_until > now) return c;
    if (!e.id.empty() && e.use_until > now && e.uses < KEY_USES) {
        e.uses++;
        c.form = TOKEN;
        c.id = e.id;
        c.key = e.key;
        return c;
    }
    e.id.clear();
    e.key.clear();
    // The new key travels only in the Choice; the entry stays empty until outcome reports success.
    c.form = REGISTRATION;
    c.id = SessionToken::randomHex(SessionToken::ID_BYTES);
    c.key = SessionToken::randomBytes(SessionToken::KEY_BYTES);
    return c;
}

bool SessionKeyCache::outcome(const Choice& choice, bool ok, time_t now) {
    if (choice.form == FULL) return false;
    std::lock_guard<std::mutex> hold(cache_mtx);
    Entry& e = entryFor(Slot(choice.peer, choice.uid, choice.gid), now);
    if (choice.form == REGISTRATION) {
        if (ok) {
            e.id = choice.id;
            e.key = choice.key;
            // Use stops a margin before the key's lifetime ends; with 600 seconds and a margin of
            // 60 it would stop after 540.
            e.use_until = now + KEY_SECONDS - USE_MARGIN_SECONDS;
            e.uses = 0;
        } else {
            e.full_until = now + FULL_SECONDS;
        }
        return false;
    }
    if (ok) return false;
    // The peer may have restarted and lost its keys: a registration next.
    if (e.id == choice.id) {
        e.id.clear();
        e.key.clear();
    }
    // True is returned only for a failed token.
    return true;
}

void SessionKeyCache::clear() {
    std::lock_guard<std::mutex> hold(cache_mtx);
    cache().clear();
}
