// Every machine of the job-queue daemon: the configuration's machine plus
// the steps it carries now (a step is filed while its status for the
// machine is in one of the active states). Each entry holds a step
// reference; the same step filed twice holds two.
#ifndef QV_SCHEDD_SCHEDD_MACHINE_H
#define QV_SCHEDD_SCHEDD_MACHINE_H

#include "config/QvMachine.h"
#include "thread/Semaphore.h"
#include "util/UiList.h"

class ScheddStep;

class ScheddMachine : public QvMachine {
public:
    ScheddMachine();
    ~ScheddMachine() override;

    // Calls `fn` on a copy of the filed steps, front to back, with a step
    // reference each and without the queue's lock, so that `fn` may take
    // step locks (a step's requeue holds its step lock and then this lock).
    virtual void scanQueuedSteps(void (*fn)(ScheddStep*));
    // Files `ss` (one step reference taken before the lock).
    virtual void enqueueStep(ScheddStep* ss);
    // Unfiles the first entry of `ss`; its reference is released after the
    // lock. A step not filed here changes nothing.
    virtual void dequeueStep(ScheddStep* ss);

    // Entries now (a snapshot, for diagnostics and tests).
    int queuedCount();

private:
    // Guards queuedSteps only; no other lock is taken while it is held.
    Semaphore queue_lock;
    UiList<ScheddStep> queuedSteps;
};

#endif
