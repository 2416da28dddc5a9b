// Untraced reference counting for objects shared between threads and lists.
// Each holder takes a reference with get_ref and drops it with rel_ref; the
// release that brings the count to 0 deletes the object (allocate with new),
// whichever thread makes it. The count is one atomic word, changed without a
// lock: an object that many holders share costs no lock of its own for it.
// Holders that trace their references do so themselves, reading the count
// with display_ref.
#ifndef QV_UTIL_REF_COUNT_H
#define QV_UTIL_REF_COUNT_H

#include <atomic>

class RefCount {
public:
    // Adds 1 atomically, returns the new count. The label names the holder
    // (callers pass their function's signature); it is not kept.
    virtual int get_ref(const char* label);
    // Subtracts 1 atomically, returns the new count. A count below 0 is a
    // broken get_ref/rel_ref pairing: the process aborts at once, without a
    // message. At 0 the object is deleted; after a return of 0 the caller
    // must not touch it.
    virtual int rel_ref(const char* label);
    // The count as it is now: for traces only.
    virtual int display_ref();

    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

protected:
    // The count the object starts with; the first holder takes its reference
    // with get_ref when it is 0.
    explicit RefCount(int initial = 0);
    virtual ~RefCount();

    // Changed only by ++ and -- (one atomic read-modify-write each), so that
    // exactly one release sees it reach 0.
    std::atomic<int> ref_count;
};

#endif
