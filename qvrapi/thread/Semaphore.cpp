#include "thread/Semaphore.h"

pthread_mutex_t Semaphore::lock_id_mtx = PTHREAD_MUTEX_INITIALIZER;
int Semaphore::next_lock_id = 0;

Semaphore::Semaphore(int value, int readers, int type)
    : internal_sem(new SemInternal(value, readers)), sem_kind(type) {
    pthread_mutex_lock(&lock_id_mtx);
    id = next_lock_id++;
    pthread_mutex_unlock(&lock_id_mtx);
}

Semaphore::~Semaphore() {
    if (internal_sem) delete internal_sem;
}
