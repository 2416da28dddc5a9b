// The framework's named read/write lock: p() takes it exclusively (write),
// pr() shared (read), v() releases one hold. Semaphore(1, 0) is a free lock;
// Semaphore(0, 0) an unposted event that another thread posts with v();
// Semaphore(0, n) starts held shared by n readers, so a p() succeeds only after
// n calls of v(). Waits give up the global control lock (see Thread.h). The
// operations never log: traced use goes through LockTrace.h at the call site.
#ifndef QV_THREAD_SEMAPHORE_H
#define QV_THREAD_SEMAPHORE_H

#include <stdint.h>

#include <atomic>

#include "thread/SemInternal.h"
#include "thread/SynchronizationEvent.h"

class Thread;

class Semaphore : public SynchronizationEvent {
public:
    // Kept for the callers that name them; every type behaves as SEM_DEFAULT.
    enum sem_type {
        SEM_DEFAULT = 0,
        SEM_TALLY = 1,
        SEM_NOCONFIG = 2,
        SEM_SINGLE = 3,
        SEM_MULTI = 4,
        SEM_ABORT = 5,
    };

    // Numbers the lock (id). Its SemInternal, which it owns, is made on
    // first use: most locks of a queued job's objects are never taken, and
    // a queued job holds dozens of them.
    Semaphore(int value = 1, int readers = 0, int type = SEM_DEFAULT);
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Posting a semaphore releases it.
    void post_ready() override { v(); }

    virtual int p() { return internal()->p(); }
    virtual int pr() { return internal()->pr(); }
    virtual int v() { return internal()->v(); }
    virtual int p(Thread* t) { return internal()->p(t); }
    virtual int pr(Thread* t) { return internal()->pr(t); }
    virtual int v(Thread* t) { return internal()->v(t); }
    virtual int pr_promote() { return internal()->pr_promote(); }
    virtual int promote() { return internal()->promote(); }
    virtual int demote() { return internal()->demote(); }

    const char* state() const { return internal()->state(); }
    // An unused lock answers its first state without being made.
    int value() const;
    int reader_count() const;
    int getWriteLockHolder() const;
    int waiters() const;
    unsigned int lockId() const { return id; }
    int type() const { return sem_kind; }

protected:
    // The SemInternal, made now when it is not yet.
    SemInternal* internal() const;
    unsigned int id;

private:
    // The SemInternal's address, or, until it is made, the first value and
    // readers packed with the low bit set (UNMADE).
    static const uintptr_t UNMADE = 1;
    mutable std::atomic<uintptr_t> internal_sem;
    int sem_kind;
    static std::atomic<unsigned int> next_lock_id;
};

#endif
