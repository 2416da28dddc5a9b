/*
 * Keeps a table of looked-up users that is read without a lock and changed under a mutex. publish
 * finds the slot of the same name, leaves it alone when nothing changed, and otherwise builds a
 * complete new entry and swaps the pointer. byUid and byName hand out the entry itself, which is
 * why a replaced one moves to the retired list. lookupUserGroups does not touch the table; it
 * allocates the kind of group array that publish copies from.
 */
#include "PreparedIdentities.h"

#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Enough for the administrator and the owners of the jobs a daemon runs
// children for at one time; beyond it the oldest slot is reused.
const int SLOTS = 256;

// Null marks a free slot. Once filled, a slot only ever changes to another entry.
std::atomic<const PreparedIdentity*> slots[SLOTS];
pthread_mutex_t writer = PTHREAD_MUTEX_INITIALIZER;
int next_victim = 0;                        // guarded by writer
const PreparedIdentity* retired = nullptr;  // guarded by writer

// Two nulls match, a null and a text do not. The last comparison tells "ab" from "abc", where the
// end of one meets the 'c' of the other.
bool sameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The name is left to the caller, which has already matched it. Groups are compared in order, so
// the same groups in another order count as a change.
bool sameIdentity(const PreparedIdentity* e, const struct passwd* pw, const gid_t* groups, int n) {
    if (e->uid != pw->pw_uid || e->gid != pw->pw_gid || e->group_count != n) return false;
    if (!sameText(e->home, pw->pw_dir ? pw->pw_dir : "") ||
        !sameText(e->shell, pw->pw_shell ? pw->pw_shell : ""))
        return false;
    for (int i = 0; i < n; ++i)
        if (e->groups[i] != groups[i]) return false;
    return true;
}

// One block: the entry, its groups, then its three texts.
PreparedIdentity* makeEntry(const struct passwd* pw, const gid_t* groups, int n) {
    // A missing home or shell is stored as "", the same value sameIdentity compares with, so
    // publishing such a user again finds no change.
    const char* home = pw->pw_dir ? pw->pw_dir : "";
    const char* shell = pw->pw_shell ? pw->pw_shell : "";
    size_t name_len = strlen(pw->pw_name) + 1, home_len = strlen(home) + 1, shell_len = strlen(shell) + 1;
    // The groups directly follow the struct, whose size keeps them aligned; the texts need no
    // alignment and come last.
    size_t size = sizeof(PreparedIdentity) + sizeof(gid_t) * static_cast<size_t>(n) + name_len + home_len +
                  shell_len;
    char* block = static_cast<char*>(malloc(size));
    if (!block) return nullptr;
    PreparedIdentity* e = reinterpret_cast<PreparedIdentity*>(block);
    gid_t* g = reinterpret_cast<gid_t*>(block + sizeof(PreparedIdentity));
    char* text = reinterpret_cast<char*>(g + n);
    if (n > 0) memcpy(g, groups, sizeof(gid_t) * static_cast<size_t>(n));
    memcpy(text, pw->pw_name, name_len);
    memcpy(text + name_len, home, home_len);
    memcpy(text + name_len + home_len, shell, shell_len);
    e->uid = pw->pw_uid;
    e->gid = pw->pw_gid;
    e->group_count = n;
    e->groups = g;
    e->name = text;
    e->home = text + name_len;
    e->shell = text + name_len + home_len;
    e->retired = nullptr;
    return e;
}

}  // namespace

namespace PreparedIdentities {

void publish(const struct passwd* pw, const gid_t* groups, int n) {
    if (!pw || !pw->pw_name || n < 0) return;
    pthread_mutex_lock(&writer);
    int slot = -1;
    for (int i = 0; i < SLOTS && slot < 0; ++i) {
        const PreparedIdentity* e = slots[i].load(std::memory_order_acquire);
        if (e && sameText(e->name, pw->pw_name)) slot = i;
    }
    const PreparedIdentity* old = slot >= 0 ? slots[slot].load(std::memory_order_acquire) : nullptr;
    if (old && sameIdentity(old, pw, groups, n)) {
        pthread_mutex_unlock(&writer);
        return;
    }
    // When memory runs out, the table keeps the old entry, if there was one.
    PreparedIdentity* fresh = makeEntry(pw, groups, n);
    if (fresh) {
        if (slot < 0) {
            for (int i = 0; i < SLOTS && slot < 0; ++i)
                if (!slots[i].load(std::memory_order_acquire)) slot = i;
            if (slot < 0) {
                slot = next_victim;
                // Slots are replaced in turn, and after 255 comes 0 again.
                next_victim = (next_victim + 1) % SLOTS;
                old = slots[slot].load(std::memory_order_acquire);
            }
        }
        // A reader may still hold the old entry: keep it, reachable.
        if (old) {
            // The link is written only when an entry leaves the table, and the lookups never read
            // it, so changing it does not disturb a reader.
            const_cast<PreparedIdentity*>(old)->retired = retired;
            retired = old;
        }
        // The release store pairs with the acquire loads in the lookups: whoever sees the pointer
        // also sees the filled entry.
        slots[slot].store(fresh, std::memory_order_release);
    }
    pthread_mutex_unlock(&writer);
}

// When two published names share a uid, the one in the lower slot is returned.
const PreparedIdentity* byUid(uid_t uid) {
    for (int i = 0; i < SLOTS; ++i) {
        const PreparedIdentity* e = slots[i].load(std::memory_order_acquire);
        if (e && e->uid == uid) return e;
    }
    return nullptr;
}

const PreparedIdentity* byName(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < SLOTS; ++i) {
        const PreparedIdentity* e = slots[i].load(std::memory_order_acquire);
        if (e && sameText(e->name, name)) return e;
    }
    return nullptr;
}

}  // namespace PreparedIdentities

// groups and count are written only on success.
int lookupUserGroups(const char* name, gid_t gid, gid_t** groups, int* count) {
    int n = 32;
    // For a user in 40 groups the first call fails with got at 40 and the second succeeds. The
    // limit ends the loop should the calls keep failing.
    for (int attempt = 0; attempt < 16; ++attempt) {
        gid_t* list = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(n)));
        if (!list) {
            errno = ENOMEM;
            return -1;
        }
        int got = n;
        if (getgrouplist(name, gid, list, &got) >= 0) {
            *groups = list;
            *count = got;
            return 0;
        }
        free(list);
        // The list was too short; got now holds the size needed.
        n = got > n ? got : n * 2;
    }
    errno = ERANGE;
    return -1;
}
