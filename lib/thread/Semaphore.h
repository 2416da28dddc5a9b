// The framework's named read/write lock: p() takes it exclusively (write),
// pr() shared (read), v() releases one hold. Semaphore(1, 0) is a free lock;
// Semaphore(0, 0) an unposted event that another thread posts with v();
// Semaphore(0, n) starts held shared by n readers, so a p() succeeds only after
// n calls of v(). Waits give up the global control lock (see Thread.h). The
// operations never log: traced use goes through LockTrace.h at the call site.
#ifndef QV_THREAD_SEMAPHORE_H
#define QV_THREAD_SEMAPHORE_H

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

    // Numbers the lock (id) and makes its SemInternal, which it owns.
    Semaphore(int value = 1, int readers = 0, int type = SEM_DEFAULT);
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Posting a semaphore releases it.
    void post_ready() override { v(); }

    virtual int p() { return internal_sem->p(); }
    virtual int pr() { return internal_sem->pr(); }
    virtual int v() { return internal_sem->v(); }
    virtual int p(Thread* t) { return internal_sem->p(t); }
    virtual int pr(Thread* t) { return internal_sem->pr(t); }
    virtual int v(Thread* t) { return internal_sem->v(t); }
    virtual int pr_promote() { return internal_sem->pr_promote(); }
    virtual int promote() { return internal_sem->promote(); }
    virtual int demote() { return internal_sem->demote(); }

    const char* state() const { return internal_sem->state(); }
    int value() const { return internal_sem->value.load(); }
    int reader_count() const { return internal_sem->reader_count.load(); }
    int getWriteLockHolder() const { return internal_sem->getWriteLockHolder(); }
    int waiters() const { return internal_sem->waiters(); }
    unsigned int lockId() const { return id; }
    int type() const { return sem_kind; }

protected:
    SemInternal* internal_sem;
    unsigned int id;

private:
    int sem_kind;
    static pthread_mutex_t lock_id_mtx;  // guards next_lock_id
    static int next_lock_id;
};

#endif
