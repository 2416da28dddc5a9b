// replaceCounted: puts a counted object into a pointer that `lock` guards
// and lets the one it held go. The caller's label goes on both reference
// changes, so the held class's traces name the setter.
#ifndef QV_UTIL_REPLACE_COUNTED_H
#define QV_UTIL_REPLACE_COUNTED_H

#include <mutex>

// The reference on `fresh` comes first, so putting back the object already
// held keeps it alive; the old one is released after the lock is dropped,
// because the last release deletes it and a destructor may take locks of
// its own. `Lock` is anything with lock() and unlock().
template <class T, class Lock>
void replaceCounted(Lock& lock, T*& slot, T* fresh, const char* label) {
    if (fresh != nullptr) fresh->get_ref(label);
    T* old = nullptr;
    {
        std::lock_guard<Lock> hold(lock);
        old = slot;
        slot = fresh;
    }
    if (old != nullptr) old->rel_ref(label);
}

#endif
