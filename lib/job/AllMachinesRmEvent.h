// The event that answers a new registrant with every machine the resource
// manager knows, addressed to the registrant's scheduler id, which routes
// it to that registration alone. The count goes first for a reader that
// counts before it reads.
#ifndef QV_JOB_ALL_MACHINES_RM_EVENT_H
#define QV_JOB_ALL_MACHINES_RM_EVENT_H

#include "job/MachineRouter.h"
#include "job/RmEvent.h"

class AllMachinesRmEvent : public RmEvent {
public:
    AllMachinesRmEvent() : RmEvent(QVR_ALL_MACHINES_EVENT), machine_count(0) {}
    // The context factory's allocator; the caller owns it.
    static AllMachinesRmEvent* createNew() { return new AllMachinesRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerAllMachinesEventType; }

    void addMachine(Machine* machine) {
        machines.addHost(machine);
        machine_count = machines.hostCount();
    }
    void addHost(const string& name) {
        machines.addHost(name);
        machine_count = machines.hostCount();
    }
    int machineCount() const { return machines.hostCount(); }
    Machine* machine(int i) const { return machines.host(i); }

    int machine_count;       // 145009
    MachineRouter machines;  // 145006
    QV_FIELD_TABLE_DECLARATION
};

#endif
