/*
 * Pairs a semaphore that counts finished notices with a reference count that keeps the latch
 * alive.
 */
#include "VersionLatch.h"

#include "thread/LockTrace.h"

// The notices' references and the sender's.
VersionLatch::VersionLatch(int notices, const char* name)
    : RefCount(notices + 1), sync(0, notices, Semaphore::SEM_DEFAULT), notices(notices), name(name) {}

void VersionLatch::noticeGone() {
    // Unlock first: dropping the reference may delete the latch, and sync with it.
    SEM_UNLOCK(sync, name);
    rel_ref(__PRETTY_FUNCTION__);
}

void VersionLatch::waitAndRelease() {
    if (notices > 0) {
        SEM_WRITE_LOCK(sync, name);
        SEM_UNLOCK(sync, name);
    }
    rel_ref(__PRETTY_FUNCTION__);
}

void VersionLatch::release() { rel_ref(__PRETTY_FUNCTION__); }
