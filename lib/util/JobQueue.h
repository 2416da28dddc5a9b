// JobQueue: the spool store of jobs ("qvstore.jobs"), on ObjectQueue, with
// the next-identifier key "QvObject.Job.next" (job numbers). The daemon owns
// and deletes it. Only the store itself is here until the job model exists;
// its job operations (store, update of a job or a step, terminate) come with
// it, coded under kRouteWord. Their coding takes no context lock on the
// record (the caller of update(Step&) holds the step's lock) while nested
// lists lock each element, so store and update(Job&) must not be called
// under a step lock of the same job.
#ifndef QV_UTIL_JOB_QUEUE_H
#define QV_UTIL_JOB_QUEUE_H

#include "util/ObjectQueue.h"

class JobQueue : public ObjectQueue {
public:
    JobQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
             StoreFiles* files = StoreFiles::system())
        : ObjectQueue(spoolDirectory, "qvstore.jobs", flags, mode, errorFcn, files)
    {
        setNextIDKey("QvObject.Job.next");
    }

    // What the job classes write under: their store-only fields included.
    static const int kRouteWord = 0x26000000;
    // The old-format files "job_queue.pag" and "job_queue.dir".
    static const char* oldBase() { return "job_queue"; }
};

#endif
