// The global control lock. A ticket lock, so controlled threads get it in the
// order they asked for it and none is passed over for ever.
#include <pthread.h>

#include "ThreadState.h"
#include "thread/Thread.h"

namespace {

pthread_mutex_t baton_mtx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t baton_cnd = PTHREAD_COND_INITIALIZER;
unsigned long next_ticket = 0;  // under baton_mtx
unsigned long now_serving = 0;  // under baton_mtx

}  // namespace

int Thread::gainControl() {
    ThreadState& me = threadState();
    if (me.holds_control) return 0;
    pthread_mutex_lock(&baton_mtx);
    unsigned long ticket = next_ticket++;
    while (ticket != now_serving) pthread_cond_wait(&baton_cnd, &baton_mtx);
    pthread_mutex_unlock(&baton_mtx);
    me.holds_control = 1;
    return 1;
}

int Thread::loseControl() {
    ThreadState& me = threadState();
    if (!me.holds_control) return 0;
    me.holds_control = 0;
    pthread_mutex_lock(&baton_mtx);
    ++now_serving;
    pthread_cond_broadcast(&baton_cnd);
    pthread_mutex_unlock(&baton_mtx);
    return 1;
}

bool Thread::holdsControl() { return threadState().holds_control != 0; }
