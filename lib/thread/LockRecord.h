// One entry of the lock recording (D_LOCKLOG): who asked for,
// got or released which lock, when, and from where. loglock (LockTrace.h)
// writes them into a bounded ring; visitLockRecords reads a copy.
#ifndef QV_THREAD_LOCK_RECORD_H
#define QV_THREAD_LOCK_RECORD_H

#include <sys/time.h>

#include "util/String.h"

enum LockState {
    LOCK_REQUEST = 0,
    LOCK_REQ_XMOTE = 1,
    LOCK_HOLD = 2,
    LOCK_RELEASE = 3,
};

struct LOCK_RECORD {
    unsigned int lockid;   // Semaphore::lockId
    int threadid;          // Thread::currentThreadId of the caller
    LockState state;
    int type;              // 0 shared, 1 exclusive, 2 release (18: interval timer synch)
    int sharedCount;       // reader_count when recorded
    int unlocked;          // 1 when the lock was free when recorded
    timeval timestamp;
    string func_name;
    int line_no;
    string desc;           // the lock's name
};

#endif
