// The lock trace protocol, written at the call site of every named lock:
// request, take, hold, release, each traced under D_LOCK with the caller's
// function and line and the lock's name, and recorded with loglock under
// D_LOCKLOG. With both flags off a lock costs two flag tests.
// The SEM_* macros pass the calling function's signature and line; the
// functions take them explicitly for callers that name their own.
#ifndef QV_THREAD_LOCK_TRACE_H
#define QV_THREAD_LOCK_TRACE_H

#include "thread/LockRecord.h"
#include "thread/Semaphore.h"
#include "util/DebugFlags.h"

const DebugFlags LOCK_TRACE_FLAG = D_LOCK;     // the traces
const DebugFlags LOCK_RECORD_FLAG = D_LOCKLOG;  // loglock

// Records one LOCK_RECORD of `sem` for the calling thread (kind: 0 shared,
// 1 exclusive, 2 release, 18 the interval timer synch release).
void loglock(Semaphore* sem, LockState state, int kind, const char* func, int line,
             const char* desc);
// Calls fn on a copy of each kept record, oldest first (the ring keeps the
// last LOCK_RECORD_RING of them); clearLockRecords empties the ring.
enum { LOCK_RECORD_RING = 4096 };
void visitLockRecords(void (*fn)(const LOCK_RECORD& record, void* arg), void* arg);
void clearLockRecords();

// The traced lock operations; kind 0 is shared, 1 exclusive.
void traceLockRequest(Semaphore& sem, int kind, const char* func, int line, const char* name);
void traceLockHold(Semaphore& sem, int kind, const char* func, int line, const char* name);
void traceLockRelease(Semaphore& sem, int kind, const char* func, int line, const char* name);

inline void readLockTraced(Semaphore& sem, const char* func, int line, const char* name) {
    traceLockRequest(sem, 0, func, line, name);
    sem.pr();
    traceLockHold(sem, 0, func, line, name);
}

inline void writeLockTraced(Semaphore& sem, const char* func, int line, const char* name) {
    traceLockRequest(sem, 1, func, line, name);
    sem.p();
    traceLockHold(sem, 1, func, line, name);
}

// `kind` is 2, or 18 for the interval timer synch lock.
inline void unlockTraced(Semaphore& sem, const char* func, int line, const char* name,
                         int kind = 2) {
    traceLockRelease(sem, kind, func, line, name);
    sem.v();
}

#define SEM_READ_LOCK(sem, name) readLockTraced((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define SEM_WRITE_LOCK(sem, name) writeLockTraced((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define SEM_UNLOCK(sem, name) unlockTraced((sem), __PRETTY_FUNCTION__, __LINE__, (name))

#endif
