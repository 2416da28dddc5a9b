// The implementation behind a Semaphore: a counting read/write lock. `value`
// counts the exclusive grants left (1 for a free lock, 0 for a held one or an
// unposted event); `reader_count` counts the shared holders, who hold one unit
// of value between them. Waiters are served in arrival order, so readers queue
// behind a waiting writer. Owned by its Semaphore; every operation may be
// called from any thread, and none of them logs.
#ifndef QV_THREAD_SEM_INTERNAL_H
#define QV_THREAD_SEM_INTERNAL_H

#include <pthread.h>

#include <atomic>

class Thread;

class SemInternal {
public:
    // `readers` shared holds exist from the start; with readers above 0 the
    // value is taken as 0 whatever is given.
    SemInternal(int value, int readers);
    virtual ~SemInternal();
    SemInternal(const SemInternal&) = delete;
    SemInternal& operator=(const SemInternal&) = delete;

    // Exclusive: waits until value is above 0 with no shared holder.
    virtual int p();
    // Shared: waits until no exclusive holder holds it and nobody waits
    // ahead (a waiting writer keeps new readers out).
    virtual int pr();
    // Releases one hold: a shared hold while there are shared holders, else
    // an exclusive one; with no holder it posts (value + 1). Any thread may
    // release, so a value-0 semaphore can be posted by another thread.
    virtual int v();
    // The same on behalf of the given thread (null: the calling thread),
    // which is recorded as the write holder.
    virtual int p(Thread* t);
    virtual int pr(Thread* t);
    virtual int v(Thread* t);
    // A shared hold that may later be promoted: one such holder at a time,
    // so its promote never deadlocks against another promotion.
    virtual int pr_promote();
    // A shared holder becomes the exclusive holder once the other shared
    // holders are gone, ahead of waiting writers. Returns 0, or -1 at once
    // (the shared hold kept) when another promotion is pending or another
    // thread holds the promotable hold: both would wait for each other.
    virtual int promote();
    // The exclusive holder becomes a shared holder; readers queued at the
    // head come in with it. Returns 0, -1 when nobody holds it exclusively.
    virtual int demote();
    // The thread number (Thread::currentThreadId) of the exclusive holder,
    // -1 when there is none.
    virtual int getWriteLockHolder();

    // A text naming the current state, for traces.
    const char* state();
    // How many threads wait for the lock (a pending promotion included).
    int waiters();

    // Read without the lock by the traces; changed only under it.
    std::atomic<int> value;
    std::atomic<int> reader_count;

protected:
    virtual int do_v(int thread);

private:
    struct Waiter;
    int acquire(bool exclusive, bool promotable, int thread);
    bool canEnter(const Waiter& w) const;
    void enter(Waiter& w);
    void grantWaiters();
    void wait(Waiter& w);

    pthread_mutex_t mtx;
    Waiter* head = nullptr;  // waiters in arrival order
    Waiter* tail = nullptr;
    Waiter* promoting = nullptr;  // a shared holder waiting in promote
    int writers = 0;              // exclusive holders (more than 1 only when posted above 1)
    int write_holder = -1;
    int promotable_holder = -1;
};

#endif
