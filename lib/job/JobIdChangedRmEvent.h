// The event that tells the outside schedulers a job moved to another
// job-queue daemon under a new number: its old and new ids, the daemon
// that now manages it, and its steps' old and new ids in the same order.
// The job-queue daemon that takes over a failed daemon's job makes one.
#ifndef QV_JOB_JOB_ID_CHANGED_RM_EVENT_H
#define QV_JOB_JOB_ID_CHANGED_RM_EVENT_H

#include "job/RmEvent.h"
#include "fwork/Vector.h"

class JobIdChangedRmEvent : public RmEvent {
public:
    JobIdChangedRmEvent() : RmEvent(QVR_JOB_ID_CHANGE_EVENT), oldStepList(0, 5), newStepList(0, 5) {}
    // The context factory's allocator; the caller owns it.
    static JobIdChangedRmEvent* createNew() { return new JobIdChangedRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerJobIdChangeEventType; }

    string oldJobId;             // 145012
    string newJobId;             // 145013
    string newJobMgr;            // 145014
    Vector<string> oldStepList;  // 145015
    Vector<string> newStepList;  // 145016
    QV_FIELD_TABLE_DECLARATION
};

#endif
