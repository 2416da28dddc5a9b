// The machines an event carries, in the order added: one reference on each
// (machines live as long as the process anyway), coded as an array of the
// machines' own objects. Guarded by whatever guards its holder.
#ifndef QV_JOB_MACHINE_ROUTER_H
#define QV_JOB_MACHINE_ROUTER_H

#include "fwork/Machine.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"

class MachineRouter {
public:
    // The registry's machine of `name` (made on first use); an empty name
    // or one that cannot be a machine adds nothing.
    void addHost(const string& name) {
        if (name.length() > 0) addHost(Machine::get_machine(name.c_str()));
    }
    void addHost(Machine* machine) {
        if (machine != nullptr) machines.append(machine, "void MachineRouter::addHost(Machine*)");
    }
    int hostCount() const { return machines.size(); }
    Machine* host(int i) const { return machines.at(i); }

    QvCountedList<Machine> machines;
};

// The router as a record field: its machines' array. A reader has no class
// installed for machine objects (machines come from the registry), so
// decode reads each member into a new machine outside the registry.
struct MachineRouterCoding {
    typedef MachineRouter value_type;
    static Element* fetch(const MachineRouter& v) { return QvCountedListCoding<Machine>::fetch(v.machines); }
    static int insert(MachineRouter& v, Element* e) { return QvCountedListCoding<Machine>::insert(v.machines, e); }
    // Anything but an array of machines leaves the router as it was.
    static int decode(MachineRouter& v, QvStream& s);
};

#endif
