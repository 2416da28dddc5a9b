/*
 * Keeps a semaphore as one atomic word that holds either its packed starting value and reader
 * count or the address of a heap SemInternal. The first call to internal() swaps the packed form
 * for the address. The queries decode whichever form they find, so asking about a lock nobody has
 * used allocates nothing.
 */
#include "thread/Semaphore.h"

std::atomic<unsigned int> Semaphore::next_lock_id{0};

namespace {

// The first value in bits 1-31, the readers in bits 32-63; values beyond
// them are made at once.
const int64_t MOST_PACKED = (1LL << 30) - 1;

// The shift drops the UNMADE tag: Semaphore(1, 0) is stored as (1 << 1) | UNMADE and gives 1 back.
int packedValue(uintptr_t packed) { return (int)((packed >> 1) & 0x7fffffffu); }
int packedReaders(uintptr_t packed) { return (int)(packed >> 32); }

}  // namespace

Semaphore::Semaphore(int value, int readers, int type) : sem_kind(type) {
    static_assert(sizeof(uintptr_t) == 8, "the first state is packed in 64 bits");
    if (value >= 0 && value <= MOST_PACKED && readers >= 0 && readers <= MOST_PACKED)
        internal_sem.store(((uintptr_t)readers << 32) | ((uintptr_t)value << 1) | UNMADE, std::memory_order_relaxed);
    else
        internal_sem.store((uintptr_t) new SemInternal(value, readers), std::memory_order_relaxed);
    id = next_lock_id.fetch_add(1, std::memory_order_relaxed);
}

Semaphore::~Semaphore() {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    if (!(held & UNMADE)) delete reinterpret_cast<SemInternal*>(held);
}

SemInternal* Semaphore::internal() const {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    if (!(held & UNMADE)) return reinterpret_cast<SemInternal*>(held);
    SemInternal* made = new SemInternal(packedValue(held), packedReaders(held));
    // Threads racing here each build a SemInternal from the same packed numbers, and one exchange
    // wins. A loser gets the winner's address in `held`, loaded with acquire so that the winner's
    // constructor writes are visible.
    if (internal_sem.compare_exchange_strong(held, (uintptr_t)made, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
        return made;
    // Another thread made it first: `held` is now its address.
    delete made;
    return reinterpret_cast<SemInternal*>(held);
}

int Semaphore::value() const {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    if (!(held & UNMADE)) return reinterpret_cast<SemInternal*>(held)->value.load();
    // With starting readers there is no free value to report: an unmade Semaphore(1, 2) answers 0.
    return packedReaders(held) > 0 ? 0 : packedValue(held);
}

int Semaphore::reader_count() const {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    if (!(held & UNMADE)) return reinterpret_cast<SemInternal*>(held)->reader_count.load();
    return packedReaders(held);
}

int Semaphore::getWriteLockHolder() const {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    return held & UNMADE ? -1 : reinterpret_cast<SemInternal*>(held)->getWriteLockHolder();
}

int Semaphore::waiters() const {
    uintptr_t held = internal_sem.load(std::memory_order_acquire);
    return held & UNMADE ? 0 : reinterpret_cast<SemInternal*>(held)->waiters();
}
