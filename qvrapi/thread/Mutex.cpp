#include "thread/Mutex.h"

namespace {

class PosixMutex : public MutexInternal {
public:
    PosixMutex() { pthread_mutex_init(&mtx, nullptr); }
    ~PosixMutex() override { pthread_mutex_destroy(&mtx); }
    int lock() override { return pthread_mutex_lock(&mtx); }
    int unlock() override { return pthread_mutex_unlock(&mtx); }
    pthread_mutex_t* mutex() override { return &mtx; }

private:
    pthread_mutex_t mtx;
};

}  // namespace

Mutex::Mutex() : internal_mtx(new PosixMutex) {}
