/*
 * A counting semaphore that also serves as a shared/exclusive lock, with promotion and demotion
 * between the two modes. Requests that cannot enter queue in arrival order as Waiters, and the
 * releasing thread hands the lock over itself by updating the counts before it signals. Readers
 * together hold one unit of value, and each exclusive entry takes one. mtx guards the queue and
 * holder fields; it is released before a request goes to sleep in wait(), where it is taken again.
 */
#include "thread/SemInternal.h"

#include "thread/BlockingScope.h"
#include "thread/Thread.h"

// One waiting request, on the waiter's stack. The releaser that grants it sets
// `granted` and signals `cv` under mtx and never touches it afterwards.
struct SemInternal::Waiter {
    Waiter(bool excl, bool prom, int t) : exclusive(excl), promotable(prom), thread(t) {
        pthread_cond_init(&cv, nullptr);
    }
    ~Waiter() { pthread_cond_destroy(&cv); }

    bool exclusive;
    bool promotable;
    int thread;
    bool granted = false;
    pthread_cond_t cv;
    Waiter* next = nullptr;
};

namespace {

// A null thread stands for the caller.
int threadOf(Thread* t) { return t ? t->threadId() : Thread::currentThreadId(); }

}  // namespace

// Initial readers already hold the shared unit, so value starts at 0 and initial is ignored: (1,
// 2) gives value 0 with 2 readers.
SemInternal::SemInternal(int initial, int readers)
    : value(readers > 0 ? 0 : initial), reader_count(readers > 0 ? readers : 0) {
    pthread_mutex_init(&mtx, nullptr);
}

SemInternal::~SemInternal() { pthread_mutex_destroy(&mtx); }

bool SemInternal::canEnter(const Waiter& w) const {
    if (w.exclusive) return reader_count.load() == 0 && value.load() > 0;
    // A pending promotion keeps new readers out, or the count might never fall to the promoter
    // alone.
    if (writers > 0 || promoting) return false;
    if (w.promotable && promotable_holder != -1) return false;
    return reader_count.load() > 0 || value.load() > 0;
}

void SemInternal::enter(Waiter& w) {
    if (w.exclusive) {
        value.fetch_sub(1);
        ++writers;
        write_holder = w.thread;
        return;
    }
    // The shared holders hold one unit of value between them.
    if (reader_count.load() == 0) value.fetch_sub(1);
    reader_count.fetch_add(1);
    if (w.promotable) promotable_holder = w.thread;
}

// Caller holds mtx. A promotion goes first, once the promoter is the only reader left; the shared
// unit becomes its exclusive one, so value does not change. The queue is then served from the head
// and stops at the first request that cannot enter, even if a later one could.
void SemInternal::grantWaiters() {
    if (promoting && reader_count.load() == 1) {
        Waiter* w = promoting;
        promoting = nullptr;
        reader_count.store(0);
        writers = 1;
        write_holder = w->thread;
        if (promotable_holder == w->thread) promotable_holder = -1;
        w->granted = true;
        pthread_cond_signal(&w->cv);
    }
    while (head && canEnter(*head)) {
        Waiter* w = head;
        head = w->next;
        if (!head) tail = nullptr;
        enter(*w);
        w->granted = true;
        pthread_cond_signal(&w->cv);
    }
}

// A grant may come between the caller's unlock and the lock here. The granted flag keeps it, so a
// signal sent before the wait is not lost.
void SemInternal::wait(Waiter& w) {
    BlockingScope blocked;
    pthread_mutex_lock(&mtx);
    while (!w.granted) pthread_cond_wait(&w.cv, &mtx);
    pthread_mutex_unlock(&mtx);
}

int SemInternal::acquire(bool exclusive, bool promotable, int thread) {
    Waiter w(exclusive, promotable, thread);
    pthread_mutex_lock(&mtx);
    // Arrivals queue behind every earlier waiter: a waiting writer keeps
    // new readers out.
    if (!head && canEnter(w)) {
        enter(w);
        pthread_mutex_unlock(&mtx);
        return 0;
    }
    if (tail) tail->next = &w;
    else head = &w;
    tail = &w;
    pthread_mutex_unlock(&mtx);
    wait(w);
    return 0;
}

int SemInternal::p() { return acquire(true, false, Thread::currentThreadId()); }
int SemInternal::pr() { return acquire(false, false, Thread::currentThreadId()); }
int SemInternal::v() { return do_v(Thread::currentThreadId()); }
int SemInternal::p(Thread* t) { return acquire(true, false, threadOf(t)); }
int SemInternal::pr(Thread* t) { return acquire(false, false, threadOf(t)); }
int SemInternal::v(Thread* t) { return do_v(threadOf(t)); }
int SemInternal::pr_promote() { return acquire(false, true, Thread::currentThreadId()); }

// The caller need not be the holder. From value 0, a post gives 1, p() takes it back to 0 and
// counts a writer, and the next post clears that writer and gives 1 again, so signalling works
// without a matching v() by the waiter.
int SemInternal::do_v(int thread) {
    pthread_mutex_lock(&mtx);
    if (reader_count.load() > 0) {
        // fetch_sub returns the old count, so 1 means the last reader has left and gives back the
        // shared unit.
        if (reader_count.fetch_sub(1) == 1) value.fetch_add(1);
        if (promotable_holder == thread) promotable_holder = -1;
    } else if (writers > 0) {
        --writers;
        value.fetch_add(1);
        if (writers == 0) write_holder = -1;
    } else {
        value.fetch_add(1);  // a post
    }
    grantWaiters();
    pthread_mutex_unlock(&mtx);
    return 0;
}

int SemInternal::promote() {
    int thread = Thread::currentThreadId();
    pthread_mutex_lock(&mtx);
    // On -1 nothing has changed, and a caller that held a shared lock still has it.
    if (reader_count.load() == 0 || writers > 0 || promoting ||
        (promotable_holder != -1 && promotable_holder != thread)) {
        pthread_mutex_unlock(&mtx);
        return -1;
    }
    if (reader_count.load() == 1) {
        reader_count.store(0);
        writers = 1;
        write_holder = thread;
        if (promotable_holder == thread) promotable_holder = -1;
        pthread_mutex_unlock(&mtx);
        return 0;
    }
    Waiter w(true, false, thread);
    // The caller keeps its shared hold while it waits outside the queue, so grantWaiters looks for
    // a count of 1, not 0.
    promoting = &w;
    pthread_mutex_unlock(&mtx);
    wait(w);
    return 0;
}

int SemInternal::demote() {
    pthread_mutex_lock(&mtx);
    if (writers != 1) {
        pthread_mutex_unlock(&mtx);
        return -1;
    }
    // The unit the writer held passes to the shared holders.
    writers = 0;
    write_holder = -1;
    reader_count.store(1);
    // Readers at the head of the queue can now join the caller; an exclusive request there still
    // waits and holds back those behind it.
    grantWaiters();
    pthread_mutex_unlock(&mtx);
    return 0;
}

int SemInternal::getWriteLockHolder() {
    pthread_mutex_lock(&mtx);
    int holder = write_holder;
    pthread_mutex_unlock(&mtx);
    return holder;
}

int SemInternal::waiters() {
    pthread_mutex_lock(&mtx);
    int n = promoting ? 1 : 0;
    for (Waiter* w = head; w; w = w->next) ++n;
    pthread_mutex_unlock(&mtx);
    return n;
}

const char* SemInternal::state() {
    pthread_mutex_lock(&mtx);
    bool waiting = head != nullptr || promoting != nullptr;
    const char* text;
    if (writers > 0) text = waiting ? "Exclusive Lock, Waiters" : "Exclusive Lock";
    else if (reader_count.load() > 0) text = waiting ? "Shared Lock, Write Pending" : "Shared Lock";
    else if (value.load() > 0) text = "Unlocked";
    else text = waiting ? "Locked, Waiters" : "Locked";
    pthread_mutex_unlock(&mtx);
    return text;
}
