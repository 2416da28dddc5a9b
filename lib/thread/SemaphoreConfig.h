// The configuration lock ("Configuration Lock"): held for write while the
// configuration is reread (SIGHUP, the shutdown hooks, the few transactions
// that change it) and shared by the threads that read it. Unlike a plain
// Semaphore it records the holds of each thread:
// - a thread that holds it and asks again (pr or p) gets at once, counted,
//   so a repeated shared hold cannot deadlock behind a waiting writer;
// - v() releases one of the thread's holds, whichever kind it is; the lock is
//   given up when the thread's count reaches 0;
// - v() by a thread that holds nothing changes nothing (traced under D_LOCK),
//   so a caller that may or may not hold it can release it safely.
// p() by a thread that holds it only shared trades the shared holds for the
// write lock (logged: it would otherwise wait for itself).
// The process has one, theConfigLock(); the process object and every thread
// reach it from any thread.
#ifndef QV_THREAD_SEMAPHORE_CONFIG_H
#define QV_THREAD_SEMAPHORE_CONFIG_H

#include <pthread.h>

#include "thread/Semaphore.h"

class Thread;

class SemaphoreConfig : public Semaphore {
public:
    SemaphoreConfig();
    ~SemaphoreConfig() override;

    int p() override;
    int pr() override;
    int v() override;
    int p(Thread* t) override;
    int pr(Thread* t) override;
    int v(Thread* t) override;
    int pr_promote() override;
    int promote() override;
    int demote() override;

    // The holds the thread (null: the calling thread) has, and whether they
    // are exclusive.
    int holdCount(Thread* t = nullptr);
    bool holdsWrite(Thread* t = nullptr);
    // Drops every hold of the thread; returns how many it had. The framework
    // calls it when a thread's body returns.
    int releaseAll(int thread_id);

    // The process's configuration lock.
    static SemaphoreConfig& theConfigLock();

    // A descriptor that polls readable while a thread waits for the write
    // lock (or to trade its shared holds for it), so that a shared holder
    // waiting for an outside peer's bytes can give up and let the writer in.
    static int writerWaitingFd();

    // Traced operations on theConfigLock() on behalf of `caller` (the
    // caller's signature). Under D_LOCK:
    //   "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)"
    //   "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)"
    //   "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)"
    //   "%s: Got Configuration write lock, (Current state is %s)"
    //   "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)"
    // and under D_LOCKLOG each step is recorded with loglock under the
    // label "Configuration Lock".
    static void lockConfigRead(const char* caller, int line = 0);
    static void lockConfigWrite(const char* caller, int line = 0);
    static void unlockConfig(const char* caller, int line = 0);

private:
    struct Hold;
    Hold* find(int thread);
    int acquire(int thread, Thread* t, bool exclusive);
    // Around a writer's wait: the first one makes writerWaitingFd readable,
    // the last one to get the lock makes it quiet again.
    static void writerWaits();
    static void writerIn();
    int release(int thread, Thread* t);

    pthread_mutex_t holds_mtx;  // guards holds, never held across a wait
    Hold* holds = nullptr;
};

#endif
