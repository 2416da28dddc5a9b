// A start daemon was marked down or shut down: the machine it ran on, told
// to every registration.
#ifndef QV_JOB_MACHINE_DOWN_RM_EVENT_H
#define QV_JOB_MACHINE_DOWN_RM_EVENT_H

#include "job/MachineNameRmEvent.h"

class MachineDownRmEvent : public MachineNameRmEvent {
public:
    MachineDownRmEvent() : MachineNameRmEvent(QVR_MACHINE_DOWN_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static MachineDownRmEvent* createNew() { return new MachineDownRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerMachineDownEventType; }
};

#endif
