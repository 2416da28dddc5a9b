// JobQueue: the spool store of jobs ("qvstore.jobs"), on ObjectQueue, with
// the next-identifier key "QvObject.Job.next" (job numbers). The daemon owns
// and deletes it; any thread may call it. A job is kept under its store key
// (Job::jobqueue_key, or its number while that is unset) as the job with its
// steps, plus one record per step written since by update(Step&); each
// change is one record, durable before the call returns.
//
// Objects are coded under kRouteWord with no context lock taken on the
// object handed in: update(Step&) is called with that step's lock held and
// context locks are not re-entrant. The coding of a job's step list still
// read-locks every step, so store and update(Job&) must not be called under
// a step lock of the same job. The caller guards the job's own fields.
#ifndef QV_UTIL_JOB_QUEUE_H
#define QV_UTIL_JOB_QUEUE_H

#include "util/ObjectQueue.h"

class Job;
class Step;

class JobQueue : public ObjectQueue {
public:
    JobQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
             StoreFiles* files = StoreFiles::system())
        : ObjectQueue(spoolDirectory, "qvstore.jobs", flags, mode, errorFcn, files)
    {
        setNextIDKey("QvObject.Job.next");
    }

    // Takes the job in: `heldInStore(true)` first (its coding records it),
    // then the job and all its steps, replacing whatever the store held for
    // it. The store keeps no pointer. 0, or -1 (then `heldInStore(false)`)
    // for a null job, a job without a key, a coding or file failure.
    int store(Job* job);
    // Writes the job and its steps again as they are now; only a job that is
    // in the store (a late update never brings a removed job back). 0, or -1
    // also when the job is not there.
    int update(Job& job);
    // Writes one step of a stored job. 0, or -1 for a step outside any job,
    // a job not in the store, a coding or file failure.
    int update(Step& step);
    // Removes the job and its steps; `heldInStore(false)` after. 0 or -1.
    int terminate(Job& job);

    // Hands each stored job to `fn` once, with its latest steps, in
    // ascending store key: a new object with one reference, which passes to
    // `fn`. A record that does not decode is logged and skipped. A negative
    // return of `fn` stops the scan. The number of jobs delivered; -1 when
    // the store cannot be opened or read.
    typedef int (*ScanFcn)(Job* job);
    int scan(ScanFcn fn);
    // The jobs of the old-format store (oldBase()) the same way; `fn` may
    // store into this store. The count, negative when an old record is
    // unreadable or does not decode, or `fn` returned a negative value (the
    // others are still delivered). Raises the counter past every old number
    // (ObjectQueue::scan_old_spool).
    int scan_old_spool(ScanFcn fn);
    using ObjectQueue::scan_old_spool;

    // The key a job is kept under; 0 or less: it cannot be stored.
    static int storeKey(const Job& job);

    // What the job classes write under: their store-only fields included.
    static const int kRouteWord = 0x26000000;
    // The old-format files "job_queue.pag" and "job_queue.dir".
    static const char* oldBase() { return "job_queue"; }
};

#endif
