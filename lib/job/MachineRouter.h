// The machines an event carries, in the order added: one reference on each
// (machines live as long as the process anyway), coded as an array of the
// machines' own objects. The machine and machine group queries also file
// machine groups and write both with route_machines. Guarded by whatever
// guards its holder.
#ifndef QV_JOB_MACHINE_ROUTER_H
#define QV_JOB_MACHINE_ROUTER_H

#include "config/QvMachineGroup.h"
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

    // A group of the answer, one reference taken; a group filed already
    // is not filed twice.
    void addMachineGroup(QvMachineGroup* group);
    int groupCount() const { return groups.size(); }

    // The router's own say on an element: it writes whatever was filed.
    int enableRoute(Element* element) {
        (void)element;
        return 1;
    }

    // The answer of a query: the number of groups written, then each
    // group's object; then the number of machines written, then each
    // machine's object. The machines are the hosts added, then, with the
    // query-all switch, the members of each filed group (name order), each
    // machine once. The running transaction's enableRoute picks the groups
    // and machines written. Instances are not written: the members carry
    // what their instances hold. 0 when the stream fails.
    int route_machines(QvStream& stream);

    bool query_all = false;  // the query-all switch
    QvCountedList<Machine> machines;
    QvCountedList<QvMachineGroup> groups;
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
