#include "util/RefCount.h"

#include <cstdlib>

RefCount::RefCount(int initial) : ref_lock(1, 0, Semaphore::SEM_DEFAULT), ref_count(initial) {}

RefCount::~RefCount() {}

int RefCount::get_ref(const char*) {
    ref_lock.p();
    int count = ++ref_count;
    ref_lock.v();
    return count;
}

int RefCount::rel_ref(const char*) {
    ref_lock.p();
    int count = --ref_count;
    ref_lock.v();
    if (count < 0) abort();
    // Outside the lock: the lock is one of the members going away.
    if (count == 0) delete this;
    return count;
}

int RefCount::display_ref() { return ref_count.load(std::memory_order_relaxed); }
