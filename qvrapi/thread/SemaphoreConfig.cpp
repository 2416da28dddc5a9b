/*
 * Implements a reader/writer lock that remembers how often each thread holds it, so that nested
 * requests are counted instead of queued. acquire() and release() look the thread up in the list
 * of Hold entries and go to the underlying SemInternal for its first hold, its last release, or a
 * change from shared to write. holds_mtx guards the list and is let go before each call into
 * SemInternal, since such a call may block. Writers also raise an eventfd shared by all instances,
 * so that a poller can learn of them. The static helpers at the end work on one process-wide lock
 * and add log texts and lock records.
 */
#include "thread/SemaphoreConfig.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// The holds of one thread; count is above 0 while it is listed.
struct SemaphoreConfig::Hold {
    int thread;
    // Drops to 0 for a listed thread in one window: while acquire() trades its shared holds for
    // write and waits.
    int count;
    // One kind for all the counts: a read asked by a write holder is counted here and stays
    // exclusive.
    bool exclusive;
    Hold* next;
};

namespace {

const char* const CONFIG_LOCK_NAME = "Configuration Lock";

// With no Thread given, the hold is booked to the calling thread.
int threadOf(Thread* t) { return t ? t->threadId() : Thread::currentThreadId(); }

// The writers waiting, and the descriptor that is readable while there is
// one; both under noticeLock, so that the count and the descriptor agree.
pthread_mutex_t noticeLock = PTHREAD_MUTEX_INITIALIZER;
int writersWaiting = 0;
int noticeFd() {
    // Made on the first call and then kept. If eventfd() fails this stays -1, and writers lock
    // without giving notice. EFD_NONBLOCK keeps the read and write below from hanging while
    // noticeLock is held.
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

SemaphoreConfig::SemaphoreConfig() : Semaphore(1, 0, SEM_DEFAULT) {
    pthread_mutex_init(&holds_mtx, nullptr);
}

SemaphoreConfig::~SemaphoreConfig() {
    while (holds) {
        Hold* h = holds;
        holds = h->next;
        delete h;
    }
    pthread_mutex_destroy(&holds_mtx);
}

SemaphoreConfig::Hold* SemaphoreConfig::find(int thread) {
    for (Hold* h = holds; h; h = h->next)
        if (h->thread == thread) return h;
    return nullptr;
}

int SemaphoreConfig::acquire(int thread, Thread* t, bool exclusive) {
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(thread);
    // An exclusive hold covers any request, a shared one only another shared request. After p(),
    // p(), pr() the count is 3 and SemInternal has seen a single p().
    if (h && (!exclusive || h->exclusive)) {
        // Already held: counted, never queued behind a waiting writer.
        ++h->count;
        pthread_mutex_unlock(&holds_mtx);
        return 0;
    }
    if (h) {
        // Write asked by a shared holder: waiting would wait for itself.
        int had = h->count;
        h->count = 0;
        h->exclusive = true;
        pthread_mutex_unlock(&holds_mtx);
        dprintfx(D_ALWAYS,
                 "LOCK: thread %d asks for the Configuration Lock for write while holding it "
                 "shared (%d holds); the shared holds are given up first.\n",
                 thread, had);
        // One v() gives up all the shared holds, because only the first pr() reached SemInternal.
        // Another writer may get in before the p() below returns, so whatever the thread read
        // under its shared holds may have changed.
        internal()->v(t);
        writerWaits();
        internal()->p(t);
        writerIn();
        pthread_mutex_lock(&holds_mtx);
        // However many shared holds went in, one write hold comes out, so a single v() then frees
        // the lock.
        h->count = 1;
        pthread_mutex_unlock(&holds_mtx);
        return 0;
    }
    pthread_mutex_unlock(&holds_mtx);

    if (exclusive) {
        writerWaits();
        internal()->p(t);
        writerIn();
    } else {
        internal()->pr(t);
    }

    // Listed only once the lock is really held, so holdCount() answers 0 for a thread still queued
    // for its first hold.
    pthread_mutex_lock(&holds_mtx);
    holds = new Hold{thread, 1, exclusive, holds};
    pthread_mutex_unlock(&holds_mtx);
    return 0;
}

int SemaphoreConfig::release(int thread, Thread* t) {
    pthread_mutex_lock(&holds_mtx);
    // Walks the links rather than the entries, so that the first entry is unlinked the same way as
    // the others.
    Hold** link = &holds;
    while (*link && (*link)->thread != thread) link = &(*link)->next;
    Hold* h = *link;
    if (!h || h->count == 0) {
        pthread_mutex_unlock(&holds_mtx);
        if (dprintf_enabled(LOCK_TRACE_FLAG))
            dprintfx(LOCK_TRACE_FLAG,
                     "LOCK: thread %d releases the Configuration Lock without holding it; "
                     "nothing is released.  Current state is %s, %d shared locks\n",
                     thread, state(), reader_count());
        return -1;
    }
    // With a count of 3, the first two releases end here and the third goes on to free the lock
    // itself.
    if (--h->count > 0) {
        pthread_mutex_unlock(&holds_mtx);
        return 0;
    }
    *link = h->next;
    delete h;
    pthread_mutex_unlock(&holds_mtx);
    internal()->v(t);
    return 0;
}

int SemaphoreConfig::p() { return acquire(Thread::currentThreadId(), nullptr, true); }
int SemaphoreConfig::pr() { return acquire(Thread::currentThreadId(), nullptr, false); }
int SemaphoreConfig::v() { return release(Thread::currentThreadId(), nullptr); }
int SemaphoreConfig::p(Thread* t) { return acquire(threadOf(t), t, true); }
int SemaphoreConfig::pr(Thread* t) { return acquire(threadOf(t), t, false); }
int SemaphoreConfig::v(Thread* t) { return release(threadOf(t), t); }

int SemaphoreConfig::pr_promote() {
    int thread = Thread::currentThreadId();
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(thread);
    if (h) {
        ++h->count;
        pthread_mutex_unlock(&holds_mtx);
        return 0;
    }
    pthread_mutex_unlock(&holds_mtx);
    internal()->pr_promote();
    pthread_mutex_lock(&holds_mtx);
    // Booked as an ordinary shared hold, so promote() accepts it and release() drops it like any
    // other.
    holds = new Hold{thread, 1, false, holds};
    pthread_mutex_unlock(&holds_mtx);
    return 0;
}

// Turns the calling thread's shared hold into a write hold; without one it returns -1 and leaves
// SemInternal alone. Only the kind changes, not the count: two shared holds become two write holds
// and still need two releases.
int SemaphoreConfig::promote() {
    int thread = Thread::currentThreadId();
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(thread);
    bool shared = h && !h->exclusive;
    pthread_mutex_unlock(&holds_mtx);
    if (!shared) return -1;
    writerWaits();
    int rc = internal()->promote();
    // Called whether or not the promotion succeeded, to balance writerWaits(); otherwise the
    // descriptor would stay readable with no writer waiting.
    writerIn();
    if (rc == 0) {
        pthread_mutex_lock(&holds_mtx);
        h->exclusive = true;
        pthread_mutex_unlock(&holds_mtx);
    }
    return rc;
}

// The reverse of promote(): it needs a write hold, keeps the count, and leaves the entry exclusive
// if SemInternal refuses.
int SemaphoreConfig::demote() {
    int thread = Thread::currentThreadId();
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(thread);
    bool exclusive = h && h->exclusive;
    pthread_mutex_unlock(&holds_mtx);
    if (!exclusive) return -1;
    int rc = internal()->demote();
    if (rc == 0) {
        pthread_mutex_lock(&holds_mtx);
        h->exclusive = false;
        pthread_mutex_unlock(&holds_mtx);
    }
    return rc;
}

int SemaphoreConfig::holdCount(Thread* t) {
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(threadOf(t));
    int n = h ? h->count : 0;
    pthread_mutex_unlock(&holds_mtx);
    return n;
}

bool SemaphoreConfig::holdsWrite(Thread* t) {
    pthread_mutex_lock(&holds_mtx);
    Hold* h = find(threadOf(t));
    // The count is tested too, because acquire() marks a traded hold exclusive before the write
    // lock has been obtained.
    bool w = h && h->count > 0 && h->exclusive;
    pthread_mutex_unlock(&holds_mtx);
    return w;
}

// Drops every hold of the given thread at once, whatever the nesting, and returns how many there
// were. A thread with no entry gives 0, and nothing is released.
int SemaphoreConfig::releaseAll(int thread) {
    pthread_mutex_lock(&holds_mtx);
    Hold** link = &holds;
    while (*link && (*link)->thread != thread) link = &(*link)->next;
    Hold* h = *link;
    if (!h) {
        pthread_mutex_unlock(&holds_mtx);
        return 0;
    }
    int had = h->count;
    *link = h->next;
    delete h;
    pthread_mutex_unlock(&holds_mtx);
    // One v() whatever the count, since nested holds never reached SemInternal.
    internal()->v();
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG,
                 "LOCK: thread %d ended holding the Configuration Lock (%d holds); released.  "
                 "Current state is %s, %d shared locks\n",
                 thread, had, state(), reader_count());
    return had;
}

void SemaphoreConfig::writerWaits() {
    pthread_mutex_lock(&noticeLock);
    // Only the first waiting writer writes, so with two waiting the eventfd counter is 1, not 2.
    if (writersWaiting++ == 0 && noticeFd() >= 0) {
        uint64_t one = 1;
        (void)!write(noticeFd(), &one, sizeof(one));
    }
    pthread_mutex_unlock(&noticeLock);
}

void SemaphoreConfig::writerIn() {
    pthread_mutex_lock(&noticeLock);
    // Reading an eventfd resets its counter to 0, so the descriptor stops being readable when the
    // last waiting writer is through.
    if (--writersWaiting == 0 && noticeFd() >= 0) {
        uint64_t count;
        (void)!read(noticeFd(), &count, sizeof(count));
    }
    pthread_mutex_unlock(&noticeLock);
}

// For polling only: a read by the caller would clear the notice while writers still wait. It is -1
// if the descriptor could not be made.
int SemaphoreConfig::writerWaitingFd() { return noticeFd(); }

SemaphoreConfig& SemaphoreConfig::theConfigLock() {
    // Never destroyed: threads may still use it while the process exits.
    static SemaphoreConfig* lock = new SemaphoreConfig;
    return *lock;
}

void SemaphoreConfig::lockConfigRead(const char* caller, int line) {
    SemaphoreConfig& lock = theConfigLock();
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n",
                 caller, lock.state());
    // Recorded before pr() can block, so a thread stuck here shows a request with no hold after
    // it.
    if (dprintf_enabled(LOCK_RECORD_FLAG))
        loglock(&lock, LOCK_REQUEST, 0, caller, line, CONFIG_LOCK_NAME);
    lock.pr();
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG,
                 "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", caller,
                 lock.state(), lock.reader_count());
    if (dprintf_enabled(LOCK_RECORD_FLAG)) loglock(&lock, LOCK_HOLD, 0, caller, line, CONFIG_LOCK_NAME);
}

void SemaphoreConfig::lockConfigWrite(const char* caller, int line) {
    SemaphoreConfig& lock = theConfigLock();
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n",
                 caller, lock.state());
    if (dprintf_enabled(LOCK_RECORD_FLAG))
        loglock(&lock, LOCK_REQUEST, 1, caller, line, CONFIG_LOCK_NAME);
    lock.p();
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG, "%s: Got Configuration write lock, (Current state is %s)\n", caller,
                 lock.state());
    if (dprintf_enabled(LOCK_RECORD_FLAG)) loglock(&lock, LOCK_HOLD, 1, caller, line, CONFIG_LOCK_NAME);
}

void SemaphoreConfig::unlockConfig(const char* caller, int line) {
    SemaphoreConfig& lock = theConfigLock();
    // Recorded before v(), so that it comes ahead of the LOCK_HOLD of whoever gets the lock next.
    // Type 2 stands for a release of either kind, where 0 is read and 1 is write.
    if (dprintf_enabled(LOCK_RECORD_FLAG))
        loglock(&lock, LOCK_RELEASE, 2, caller, line, CONFIG_LOCK_NAME);
    lock.v();
    // Read after the release, so the state shown may already be that of another thread's hold.
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG,
                 "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n",
                 caller, lock.state(), lock.reader_count());
}
