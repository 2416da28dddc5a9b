#include "fwork/RefusalLog.h"

#include <map>
#include <string>

#include "fwork/SecurityMachinePolicy.h"
#include "thread/MonotonicTime.h"
#include "thread/Mutex.h"
#include "util/Dprintf.h"

namespace {
struct Follow {
    long pending = 0;
    timespec next_line = {0, 0};
};

Mutex& followLock() {
    static Mutex* lock = new Mutex;
    return *lock;
}
// Keyed by the numeric address; "" holds the addresses beyond the bound.
std::map<std::string, Follow>& followed() {
    static auto* map = new std::map<std::string, Follow>;
    return *map;
}

// Drops the addresses whose line is no longer due and that have nothing to
// report, so that the bound counts the ones refused this minute.
void dropQuiet(std::map<std::string, Follow>& map) {
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.pending == 0 && msUntil(it->second.next_line) == 0) it = map.erase(it);
        else ++it;
    }
}
}  // namespace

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
        shared = key.empty() && peer != nullptr;
        Follow& f = map[key];
        f.pending++;
        if (msUntil(f.next_line) > 0) return;
        count = f.pending;
        f.pending = 0;
        f.next_line = plusMs(monotonicNow(), INTERVAL_SECONDS * 1000L);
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
