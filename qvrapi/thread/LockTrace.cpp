/*
 * Reports lock requests, holds and releases in two independent ways: as text under LOCK_TRACE_FLAG
 * and as entries in a ring under LOCK_RECORD_FLAG. The three trace functions format the text and
 * pass the same facts to loglock, which overwrites the oldest entry once the ring is full.
 * visitLockRecords hands a snapshot to a callback, oldest first. ring_mtx guards the ring and both
 * indices, and being a plain pthread mutex it produces no records itself.
 */
#include "thread/LockTrace.h"

#include <pthread.h>

#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// The recorded entries: a ring of the last LOCK_RECORD_RING, made when
// recording is first used.
pthread_mutex_t ring_mtx = PTHREAD_MUTEX_INITIALIZER;
LOCK_RECORD* ring = nullptr;
int ring_next = 0;  // where the next record goes
// Grows to LOCK_RECORD_RING and stays there until the records are cleared.
int ring_used = 0;

}  // namespace

void loglock(Semaphore* sem, LockState state, int kind, const char* func, int line,
             const char* desc) {
    if (!sem) return;
    timeval now;
    gettimeofday(&now, nullptr);
    int shared = sem->reader_count();
    // Free means a positive value and no readers: value 1 with 0 shared gives 1, value 0 gives 0.
    int unlocked = (sem->value() > 0 && shared == 0) ? 1 : 0;
    int thread = Thread::currentThreadId();

    pthread_mutex_lock(&ring_mtx);
    // Made under ring_mtx, so two threads logging for the first time cannot both allocate it.
    if (!ring) ring = new LOCK_RECORD[LOCK_RECORD_RING];
    LOCK_RECORD& r = ring[ring_next];
    r.lockid = sem->lockId();
    r.threadid = thread;
    r.state = state;
    r.type = kind;
    r.sharedCount = shared;
    r.unlocked = unlocked;
    r.timestamp = now;
    r.func_name = func;
    r.line_no = line;
    r.desc = desc;
    ring_next = (ring_next + 1) % LOCK_RECORD_RING;
    if (ring_used < LOCK_RECORD_RING) ++ring_used;
    pthread_mutex_unlock(&ring_mtx);
}

void visitLockRecords(void (*fn)(const LOCK_RECORD& record, void* arg), void* arg) {
    // Copied first: fn may log, and logging may lock.
    pthread_mutex_lock(&ring_mtx);
    int n = ring_used;
    LOCK_RECORD* copy = n ? new LOCK_RECORD[n] : nullptr;
    // A full ring with ring_next 3 starts at 3, the next slot to be overwritten; 5 records in a
    // fresh ring start at 0. Adding the ring size keeps the left side of % from going negative.
    int oldest = (ring_next - n + LOCK_RECORD_RING) % LOCK_RECORD_RING;
    for (int i = 0; i < n; ++i) copy[i] = ring[(oldest + i) % LOCK_RECORD_RING];
    pthread_mutex_unlock(&ring_mtx);
    for (int i = 0; i < n; ++i) fn(copy[i], arg);
    delete[] copy;
}

void clearLockRecords() {
    pthread_mutex_lock(&ring_mtx);
    // The array is kept for reuse; with ring_used at 0 its old contents are not visited.
    ring_next = 0;
    ring_used = 0;
    pthread_mutex_unlock(&ring_mtx);
}

void traceLockRequest(Semaphore& sem, int kind, const char* func, int line, const char* name) {
    if (dprintf_enabled(LOCK_TRACE_FLAG)) {
        if (kind)
            dprintfx(LOCK_TRACE_FLAG,
                     "LOCK: (%s, %d) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
                     func, line, name, sem.state(), sem.reader_count());
        else
            dprintfx(LOCK_TRACE_FLAG,
                     "LOCK: (%s, %d) Attempting to lock %s for read.  Current state is %s, %d shared locks\n",
                     func, line, name, sem.state(), sem.reader_count());
    }
    if (dprintf_enabled(LOCK_RECORD_FLAG)) loglock(&sem, LOCK_REQUEST, kind, func, line, name);
}

void traceLockHold(Semaphore& sem, int kind, const char* func, int line, const char* name) {
    if (dprintf_enabled(LOCK_TRACE_FLAG)) {
        if (kind)
            dprintfx(LOCK_TRACE_FLAG, "%s, %d : Got %s write lock.  state = %s, %d shared locks\n", func,
                     line, name, sem.state(), sem.reader_count());
        else
            dprintfx(LOCK_TRACE_FLAG, "%s, %d : Got %s read lock.  state = %s, %d shared locks\n", func,
                     line, name, sem.state(), sem.reader_count());
    }
    if (dprintf_enabled(LOCK_RECORD_FLAG)) loglock(&sem, LOCK_HOLD, kind, func, line, name);
}

void traceLockRelease(Semaphore& sem, int kind, const char* func, int line, const char* name) {
    if (dprintf_enabled(LOCK_TRACE_FLAG))
        dprintfx(LOCK_TRACE_FLAG, "LOCK: (%s, %d) Releasing lock on %s.  state = %s, %d shared locks\n",
                 func, line, name, sem.state(), sem.reader_count());
    if (dprintf_enabled(LOCK_RECORD_FLAG)) loglock(&sem, LOCK_RELEASE, kind, func, line, name);
}
