// A job-queue daemon is up (it reset with the resource manager): the
// machine it runs on, told to every registration.
#ifndef QV_JOB_JOB_MGR_UP_RM_EVENT_H
#define QV_JOB_JOB_MGR_UP_RM_EVENT_H

#include "job/MachineNameRmEvent.h"

class JobMgrUpRmEvent : public MachineNameRmEvent {
public:
    JobMgrUpRmEvent() : MachineNameRmEvent(QVR_JOB_MGR_UP_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static JobMgrUpRmEvent* createNew() { return new JobMgrUpRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerJobMgrUpEventType; }
};

#endif
