/*
 * Writes refusal lines to the log without letting one busy peer flood it. The note method turns
 * the peer's address into a key, asks that key's interval counter under a single lock whether a
 * line is due, and prints once the lock is released. Addresses that find the map full share one
 * entry.
 */
#include "fwork/RefusalLog.h"

#include <map>
#include <string>

#include "fwork/SecurityMachinePolicy.h"
#include "thread/Mutex.h"
#include "util/Dprintf.h"
#include "util/IntervalCount.h"

namespace {
Mutex& followLock() {
    // Allocated on first use and not destroyed, so a refusal logged while the process exits still
    // finds a live lock; the map below is kept the same way.
    static Mutex* lock = new Mutex;
    return *lock;
}
// Keyed by the numeric address; "" holds the addresses beyond the bound.
std::map<std::string, IntervalCount>& followed() {
    static auto* map = new std::map<std::string, IntervalCount>;
    return *map;
}

// Drops the addresses that have nothing to report, so that the bound counts
// the ones refused this minute.
void dropQuiet(std::map<std::string, IntervalCount>& map) {
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.quiet()) it = map.erase(it);
        else ++it;
    }
}
}  // namespace

// A null peer uses the "" entry too. As that entry may be added to a full map, the map can reach
// ADDRESSES_FOLLOWED + 1 entries.
void RefusalLog::note(const struct sockaddr* peer, const char* text) {
    std::string key = peer ? SecurityMachinePolicy::addressName(peer).c_str() : "";
    long count = 0;
    bool shared = false;
    {
        MutexLock hold(followLock());
        auto& map = followed();
        if (map.find(key) == map.end() && map.size() >= ADDRESSES_FOLLOWED) {
            dropQuiet(map);
            if (map.size() >= ADDRESSES_FOLLOWED) key.clear();
        }
        // An empty key with a real peer means overflow; a null peer keeps the ordinary wording.
        shared = key.empty() && peer != nullptr;
        auto at = map.find(key);
        if (at == map.end()) at = map.emplace(key, IntervalCount(INTERVAL_SECONDS)).first;
        if (!at->second.note(&count)) return;
    }
    if (shared)
        dprintfx(D_ALWAYS, "%s (%ld refusals of addresses past the %d followed in the last minute).\n",
                 text, count, (int)ADDRESSES_FOLLOWED);
    else if (count > 1)
        dprintfx(D_ALWAYS, "%s (%ld refusals of this address since its last line).\n", text, count);
    else
        dprintfx(D_ALWAYS, "%s.\n", text);
}

void RefusalLog::reset() {
    MutexLock hold(followLock());
    followed().clear();
}
