/*
 * Resolves uids to user names through a bounded, process-wide cache, so repeated lookups within
 * HOLD_SECONDS skip the user database. Unknown uids are remembered too. The mutex is released
 * during the database query, so two threads may query the same uid at once, and the later store
 * wins.
 */
#include "fwork/PeerUserNames.h"

#include <pwd.h>
#include <cstdlib>

#include <map>
#include <mutex>

#include "thread/MonotonicTime.h"
#include "util/UserLookup.h"

namespace {
struct Entry {
    bool found;
    std::string name;
    struct timespec looked_up;
};
std::mutex names_mtx;
std::map<uid_t, Entry>& names() {
    static std::map<uid_t, Entry>* kept = new std::map<uid_t, Entry>;
    return *kept;
}

bool fresh(const Entry& e, const struct timespec& now) {
    return msBetween(e.looked_up, now) < 1000L * PeerUserNames::HOLD_SECONDS;
}
}  // namespace

bool PeerUserNames::lookup(uid_t uid, std::string& name) {
    struct timespec now = monotonicNow();
    {
        std::lock_guard<std::mutex> hold(names_mtx);
        auto at = names().find(uid);
        if (at != names().end() && fresh(at->second, now)) {
            if (at->second.found) name = at->second.name;
            return at->second.found;
        }
    }
    struct passwd pw;
    char* buffer = nullptr;
    bool found = getpwuid_qv(uid, &pw, &buffer, 4096) == 0;
    // Stamped with the time from before the query, so a slow lookup shortens the entry's life
    // rather than extending it.
    Entry e{found, found ? pw.pw_name : "", now};
    free(buffer);
    std::lock_guard<std::mutex> hold(names_mtx);
    std::map<uid_t, Entry>& kept = names();
    // Refreshing a uid already kept needs no room, so only a new one evicts.
    if (kept.size() >= CAPACITY && kept.find(uid) == kept.end()) {
        auto oldest = kept.begin();
        // With stamps of 10 s for it and 12 s for oldest the difference is +2000 ms, so it becomes
        // the new oldest.
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (msBetween(it->second.looked_up, oldest->second.looked_up) > 0) oldest = it;
        kept.erase(oldest);
    }
    kept[uid] = e;
    if (found) name = e.name;
    return found;
}

void PeerUserNames::clear() {
    std::lock_guard<std::mutex> hold(names_mtx);
    names().clear();
}
