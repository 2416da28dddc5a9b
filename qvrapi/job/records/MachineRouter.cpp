/*
 * Writes machine groups and machines to a stream as counted lists, and reads back an array of
 * machines. route_machines sends the groups first and then the machines, both cut down to what the
 * running transaction lets through. Decoding fills a list of its own and hands it over once the
 * last member has been read.
 */
#include "job/MachineRouter.h"

#include <vector>

#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "fwork/TransAction.h"
#include "thread/Thread.h"

int MachineRouterCoding::decode(MachineRouter& v, QvStream& s) {
    int tag = 0;
    int n = 0;
    if (!s.route(tag) || tag != QV_ArrayType || !s.route(n)) return 0;
    // The count comes from the stream, so it is bounded before the loop allocates by it.
    if (n < 0 || n > Element::MAX_ARRAY_MEMBERS) return 0;
    QvCountedList<Machine> read;
    for (int i = 0; i < n; i++) {
        Element* member = new QvMachine;
        // Listed before it is decoded, so that the list has charge of the machine if the read
        // fails and returns early.
        read.append(static_cast<Machine*>(member), __PRETTY_FUNCTION__);
        if (!Element::route_decode(s, member)) return 0;
    }
    // Reached after a full read; on the early returns v keeps its old machines.
    v.machines.assign(read.entries());
    return 1;
}

void MachineRouter::addMachineGroup(QvMachineGroup* group) {
    if (group == nullptr) return;
    // A group is filed once, or routeCounted would send it twice.
    for (QvMachineGroup* filed : groups.entries())
        if (filed == group) return;
    groups.append(group, "void MachineRouter::addMachineGroup(QvMachineGroup*)");
}

namespace {

// What the running transaction lets through; without one, everything.
bool sent(Element* element) {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    return running == nullptr || running->enableRoute(element) != 0;
}

int routeOne(QvStream& stream, Machine* machine) { return machine->route(stream); }
// Under the group's lock shared: a query may be summing it meanwhile.
int routeOne(QvStream& stream, QvMachineGroup* group) {
    group->group_lock.pr();
    int ok = group->route(stream);
    group->group_lock.v();
    return ok;
}

template <class T>
int routeCounted(QvStream& stream, const std::vector<T*>& list) {
    std::vector<T*> out;
    for (T* o : list)
        if (o != nullptr && sent(o)) out.push_back(o);
    // The count has to match the objects that follow: five entries with one null and one held back
    // give a count of 3.
    int n = (int)out.size();
    if (!stream.route(n)) return 0;
    for (T* o : out)
        if (!routeOne(stream, o)) return 0;
    return 1;
}

}  // namespace

int MachineRouter::route_machines(QvStream& stream) {
    if (!routeCounted(stream, groups.entries())) return 0;
    QvCountedList<Machine> all;
    std::vector<Machine*> seen;
    auto add = [&](Machine* m) {
        // A machine may be listed directly and also belong to several groups, yet it goes out
        // once.
        for (Machine* s : seen)
            if (s == m) return;
        seen.push_back(m);
        all.append(m, "int MachineRouter::route_machines(QvStream&)");
    };
    for (Machine* m : machines.entries())
        if (m != nullptr) add(m);
    if (query_all) {
        for (QvMachineGroup* group : groups.entries()) {
            auto member = [&](QvMachine* m) { add(m); };
            group->traverseMemberMachines(member, 0);
        }
    }
    return routeCounted(stream, all.entries());
}
