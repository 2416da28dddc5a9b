// The resource manager is up: told to every registration at start-up, and
// to one registration whose event queue a job-queue daemon gave up on, so
// that its scheduler registers again. It carries nothing beyond the base.
#ifndef QV_JOB_RESOURCE_MANAGER_UP_RM_EVENT_H
#define QV_JOB_RESOURCE_MANAGER_UP_RM_EVENT_H

#include "job/RmEvent.h"

class ResourceManagerUpRmEvent : public RmEvent {
public:
    ResourceManagerUpRmEvent() : RmEvent(QVR_RESOURCE_MGR_UP_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static ResourceManagerUpRmEvent* createNew() { return new ResourceManagerUpRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerUpEventType; }
};

#endif
