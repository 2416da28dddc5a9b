#include "job/MachineRouter.h"

#include <vector>

#include "config/QvMachine.h"
#include "fwork/QvStream.h"

int MachineRouterCoding::decode(MachineRouter& v, QvStream& s) {
    int tag = 0;
    int n = 0;
    if (!s.route(tag) || tag != QV_ArrayType || !s.route(n)) return 0;
    if (n < 0 || n > Element::MAX_ARRAY_MEMBERS) return 0;
    QvCountedList<Machine> read;
    for (int i = 0; i < n; i++) {
        Element* member = new QvMachine;
        read.append(static_cast<Machine*>(member), __PRETTY_FUNCTION__);
        if (!Element::route_decode(s, member)) return 0;
    }
    v.machines.assign(read.entries());
    return 1;
}
