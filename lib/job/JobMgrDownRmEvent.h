// A job-queue daemon was marked down (silent, shut down, draining or
// fenced): the machine it ran on, told to every registration.
#ifndef QV_JOB_JOB_MGR_DOWN_RM_EVENT_H
#define QV_JOB_JOB_MGR_DOWN_RM_EVENT_H

#include "job/MachineNameRmEvent.h"

class JobMgrDownRmEvent : public MachineNameRmEvent {
public:
    JobMgrDownRmEvent() : MachineNameRmEvent(QVR_JOB_MGR_DOWN_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static JobMgrDownRmEvent* createNew() { return new JobMgrDownRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerJobMgrDownEventType; }
};

#endif
