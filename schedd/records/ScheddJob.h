// The job-queue daemon's private record of one live job: its step counts,
// the heartbeat timer of an interactive job and a reference count (the job
// tree, each of its step records and transactions hold one). The record
// holds one reference on its WmJob.
#ifndef QV_SCHEDD_SCHEDD_JOB_H
#define QV_SCHEDD_SCHEDD_JOB_H

#include <atomic>

#include "thread/Semaphore.h"
#include "util/RefCount.h"

class HeartbeatTimer;
class WmJob;

class ScheddJob : public RefCount {
public:
    explicit ScheddJob(WmJob* job);

    int get_jobRef(const char* label);
    // The caller must not touch the record afterwards.
    int rel_jobRef(const char* label);

    // The job's lock; UnLock releases either hold.
    void Lock(const char* caller);
    void ShareLock(const char* caller);
    void UnLock(const char* caller);

    // Steps still outstanding after one more ended (0: it was the last),
    // under completedStepCount_lock.
    int completeOneStep();
    // No step ended yet (the job runs again), under completedStepCount_lock.
    void resetCompletedCount();
    int resolvePathNames();

    WmJob* _job;
    int stepCount;
    int completedStepCount = 0;
    // Set once the job was completed (never cleared); set and read by the
    // complete-job command, the end-of-job notice and the step counts on
    // their own threads.
    std::atomic<int> receivedComplete{0};
    HeartbeatTimer* heartbeat_timer = nullptr;
    Semaphore completedStepCount_lock;

protected:
    ~ScheddJob() override;
};

#endif
