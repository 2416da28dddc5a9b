// A step record's machines during a migration.
#include <utility>

#include "ScheddStep.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "util/TextFunctions.h"

namespace {

// Null for an unknown name. A machine found carries a reference, which the caller gives back
// through releaseFound.
QvMachine* knownMachine(const string& name) {
    return dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str(), 1));
}

void releaseFound(QvMachine* m) {
    if (m != nullptr) m->rel_ref("find_machine");
}

}  // namespace

// Changes nothing unless both machines are known. Otherwise the step's own data is changed under
// both machine locks, and this record's arrays follow.
void ScheddStep::replaceMigrationMachine(const string& from, const string& to) {
    static const char* const fn = "void ScheddStep::replaceMigrationMachine(string&, string&)";
    QvMachine* from_machine = knownMachine(from);
    QvMachine* to_machine = knownMachine(to);
    if (from_machine == nullptr || to_machine == nullptr) {
        releaseFound(from_machine);
        releaseFound(to_machine);
        return;
    }
    // Name order, whichever way the machines move.
    QvMachine* first = from_machine;
    QvMachine* second = to_machine;
    // A move from hostE to hostC locks hostC first, just as one from hostC to hostE does, so two
    // opposite moves cannot each wait for the other's lock.
    if (strcmpx(second->getName().c_str(), first->getName().c_str()) < 0) std::swap(first, second);
    first->lockMachine(fn);
    if (second != first) second->lockMachine(fn);
    step->replaceMigrationMachine(from, to);
    if (second != first) second->unlockMachine(fn);
    first->unlockMachine(fn);

    Status* to_status = statusOf(to_machine);
    // The new machine takes over the old one's index, which keeps machine_list and
    // completion_record parallel.
    for (int i = 0; i < machine_count; i++) {
        if (machine_list[i] != from_machine) continue;
        machine_list[i] = to_machine;
        completion_record[i] = to_status;
        break;
    }
    releaseFound(from_machine);
    releaseFound(to_machine);
}
