// What the in-process tests of the job-queue daemon share: taking a job
// they filed back out again, through the daemon's own operations.
#ifndef QV_SCHEDD_SCHEDD_TEST_JOBS_H
#define QV_SCHEDD_SCHEDD_TEST_JOBS_H

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"

// Counts each step out of its state and off its machines, then deletes the
// job from the trees. The caller keeps its own reference on the job.
inline void unfileJob(WmDaemon& daemon, WmJob* job) {
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        ScheddStep* ss = daemon.findStep(s->id(), "test");
        if (ss == nullptr) continue;
        ss->Lock("test");
        daemon.dequeueStep(ss);
        for (int i = 0; i < ss->machineCount(); i++) ss->dequeueStep(i);
        ss->UnLock("test");
        ss->rel_stepRef("test");
    }
    daemon.deleteJob(job);
}

#endif
