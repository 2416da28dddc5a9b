// The resource manager is going down: told to every registration as its
// shutdown begins. It carries nothing beyond the base.
#ifndef QV_JOB_RESOURCE_MANAGER_DOWN_RM_EVENT_H
#define QV_JOB_RESOURCE_MANAGER_DOWN_RM_EVENT_H

#include "job/RmEvent.h"

class ResourceManagerDownRmEvent : public RmEvent {
public:
    ResourceManagerDownRmEvent() : RmEvent(QVR_RESOURCE_MGR_DOWN_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static ResourceManagerDownRmEvent* createNew() { return new ResourceManagerDownRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerDownEventType; }
};

#endif
