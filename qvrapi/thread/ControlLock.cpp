// The global control lock. A queue lock: controlled threads get it in the
// order they asked for it, none is passed over for ever, and a release wakes
// only the next in line, not every waiter.
#include <pthread.h>

#include "ThreadState.h"
#include "thread/Thread.h"

namespace {

struct Waiter {
    pthread_cond_t handed;
    bool granted;
    Waiter* next;
};

pthread_mutex_t baton_mtx = PTHREAD_MUTEX_INITIALIZER;
bool held = false;          // under baton_mtx
Waiter* first = nullptr;    // under baton_mtx, the queue in order of asking
Waiter* last = nullptr;     // under baton_mtx

}  // namespace

int Thread::gainControl() {
    ThreadState& me = threadState();
    if (me.holds_control) return 0;
    pthread_mutex_lock(&baton_mtx);
    if (!held && first == nullptr) {
        held = true;
    } else {
        Waiter w;
        pthread_cond_init(&w.handed, nullptr);
        w.granted = false;
        w.next = nullptr;
        if (last != nullptr) last->next = &w;
        else first = &w;
        last = &w;
        while (!w.granted) pthread_cond_wait(&w.handed, &baton_mtx);
        pthread_cond_destroy(&w.handed);
    }
    pthread_mutex_unlock(&baton_mtx);
    me.holds_control = 1;
    return 1;
}

int Thread::loseControl() {
    ThreadState& me = threadState();
    if (!me.holds_control) return 0;
    me.holds_control = 0;
    pthread_mutex_lock(&baton_mtx);
    Waiter* next = first;
    if (next != nullptr) {
        // Handed straight to the next in line; it stays held. Signalled under
        // the mutex: the waiter's record lives on its stack.
        first = next->next;
        if (first == nullptr) last = nullptr;
        next->granted = true;
        pthread_cond_signal(&next->handed);
    } else {
        held = false;
    }
    pthread_mutex_unlock(&baton_mtx);
    return 1;
}

bool Thread::holdsControl() { return threadState().holds_control != 0; }
