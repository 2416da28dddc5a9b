// An event that carries one machine's record as the resource manager keeps
// it (its start daemon reported a new configuration or an update, or its
// adapters' state changed). The kinds differ only in their type.
#ifndef QV_JOB_MACHINE_RM_EVENT_H
#define QV_JOB_MACHINE_RM_EVENT_H

#include "job/MachineRouter.h"
#include "job/RmEvent.h"

class MachineRmEvent : public RmEvent {
public:
    explicit MachineRmEvent(qvr_event_type type) : RmEvent(type) {}

    MachineRouter& machineRouter() { return machines; }
    // The machine of the event, null before one is added.
    Machine* machine() const { return machines.hostCount() > 0 ? machines.host(0) : nullptr; }

    MachineRouter machines;  // 145006
    QV_FIELD_TABLE_DECLARATION
};

class MachineConfigRmEvent : public MachineRmEvent {
public:
    MachineConfigRmEvent() : MachineRmEvent(QVR_MACHINE_CONFIG_EVENT) {}
    static MachineConfigRmEvent* createNew() { return new MachineConfigRmEvent(); }
    int sub_type() const override { return QV_ResourceManagerMachineConfigEventType; }
};

class MachineUpdateRmEvent : public MachineRmEvent {
public:
    MachineUpdateRmEvent() : MachineRmEvent(QVR_MACHINE_UPDATE_EVENT) {}
    static MachineUpdateRmEvent* createNew() { return new MachineUpdateRmEvent(); }
    int sub_type() const override { return QV_ResourceManagerMachineUpdateEventType; }
};

class MachineUpdateAdapterRmEvent : public MachineRmEvent {
public:
    MachineUpdateAdapterRmEvent() : MachineRmEvent(QVR_MACHINE_UPDATE_ADAPTER_EVENT) {}
    static MachineUpdateAdapterRmEvent* createNew() { return new MachineUpdateAdapterRmEvent(); }
    int sub_type() const override { return QV_ResourceManagerUpdateAdapterEventType; }
};

#endif
