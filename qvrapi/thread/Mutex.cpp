#include "thread/Mutex.h"

#include <errno.h>

#include "thread/BlockingScope.h"

namespace {

class PosixMutex : public MutexInternal {
public:
    PosixMutex() { pthread_mutex_init(&mtx, nullptr); }
    ~PosixMutex() override { pthread_mutex_destroy(&mtx); }
    int lock() override {
        int rc = pthread_mutex_trylock(&mtx);
        if (rc != EBUSY) return rc;
        // Contended: a controlled thread must not hold the global control
        // lock while it waits, or the holder may be waiting for it.
        BlockingScope blocked;
        return pthread_mutex_lock(&mtx);
    }
    int unlock() override { return pthread_mutex_unlock(&mtx); }
    pthread_mutex_t* mutex() override { return &mtx; }

private:
    pthread_mutex_t mtx;
};

}  // namespace

Mutex::Mutex() : internal_mtx(new PosixMutex) {}
