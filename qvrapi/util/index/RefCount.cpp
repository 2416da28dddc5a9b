/*
 * Counts holders atomically; the release that reaches zero deletes the object, so it must come
 * from new.
 */
#include "util/RefCount.h"

#include <cstdlib>

RefCount::RefCount(int initial) : ref_count(initial) {}

RefCount::~RefCount() {}

int RefCount::get_ref(const char*) { return ++ref_count; }

int RefCount::rel_ref(const char*) {
    int count = --ref_count;
    if (count < 0) abort();
    // From here only the local count may be used.
    if (count == 0) delete this;
    return count;
}

int RefCount::display_ref() { return ref_count.load(std::memory_order_relaxed); }
