// A plain mutual-exclusion lock. Not recursive; the thread that locks it
// unlocks it. Held only around short critical sections, never across I/O.
#ifndef QV_THREAD_MUTEX_H
#define QV_THREAD_MUTEX_H

#include <pthread.h>

class MutexInternal {
public:
    virtual ~MutexInternal() {}
    virtual int lock() = 0;
    virtual int unlock() = 0;
    virtual pthread_mutex_t* mutex() = 0;
};

class Mutex {
public:
    Mutex();
    ~Mutex() {
        delete internal_mtx;
        internal_mtx = nullptr;
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int lock() { return internal_mtx->lock(); }
    int unlock() { return internal_mtx->unlock(); }
    pthread_mutex_t* mutex() { return internal_mtx->mutex(); }

private:
    MutexInternal* internal_mtx;
};

// Holds a Mutex for the length of a scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : held(m) { held.lock(); }
    ~MutexLock() { held.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& held;
};

#endif
