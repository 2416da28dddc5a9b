// The latch a fan-out shares with the n notices whose peers' versions it
// wants to know: every notice releases it once when it is gone (delivered,
// dropped after its retry, or never queued), and the sender's wait ends
// after the n-th. The sender and the notices each hold a reference; the
// last of them deletes the latch, so a sender that does not wait (the
// simulator) may let go of it while notices still hold it.
#ifndef QV_MASTER_NOTICES_VERSION_LATCH_H
#define QV_MASTER_NOTICES_VERSION_LATCH_H

#include "thread/Semaphore.h"
#include "util/RefCount.h"

class VersionLatch : public RefCount {
public:
    // For `notices` notices; `name` is the lock's name in the traces.
    VersionLatch(int notices, const char* name);
    // A notice is gone: its release and its reference.
    void noticeGone();
    // The sender waits until every notice is gone (a latch for none does
    // not wait), then lets go.
    void waitAndRelease();
    // The sender lets go without waiting.
    void release();

private:
    ~VersionLatch() override = default;
    Semaphore sync;  // Semaphore(0, n): taken for writing once all n released it
    const int notices;
    const char* name;
};

#endif
