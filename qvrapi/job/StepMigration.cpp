// The step's migration machine set and the swap of a migrated machine.
#include <utility>
#include <vector>

#include "job/Step.h"

// Looks in the migration set only, so a machine the step merely runs on is not found here.
Status* Step::migrationStatusOf(QvMachine* machine) {
    if (machine == nullptr) return nullptr;
    MachineStatusSet::cursor_t at = nullptr;
    return _migration_machines.attribute(*machine, at);
}

// Builds the set afresh from the machine usages of the migration nodes. It has to be called again
// after those nodes change, since the set does not follow them by itself.
void Step::refreshMigrationMachineList() {
    _migration_machines.clearList();
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _migration_nodes->next(nc); node != nullptr; node = _migration_nodes->next(nc)) {
        MachineUsageSet::cursor_t uc = nullptr;
        for (QvMachine* m = node->machineUsages().next(uc); m != nullptr; m = node->machineUsages().next(uc)) {
            MachineStatusSet::cursor_t found = nullptr;
            Status* status = _machine_status->attribute(*m, found);
            MachineStatusSet::cursor_t mc = nullptr;
            // A machine the step already runs on is entered with the step's own Status object, so
            // both sets see one state.
            if (status != nullptr) _migration_machines.insert_last(*m, status, mc);
            else _migration_machines.insert_last(*m, mc);
        }
    }
}

// Puts `to` with its migration Status in the place of `from`: a, b, c with b replaced by d becomes
// a, d, c. Returns false, with the step's machines unchanged, unless `from` is in the step and
// `to` is only in the migration set.
bool Step::replaceMigrationMachine(const string& from, const string& to) {
    // The set keeps no positions to insert at, so it is built again in
    // order; the references taken here keep machines and Status alive
    // across the clear.
    std::vector<std::pair<QvMachine*, Status*>> entries;
    QvMachine* to_machine = nullptr;
    Status* to_status = nullptr;
    MachineStatusSet::cursor_t mc = nullptr;
    for (QvMachine* m = _migration_machines.next(mc); m != nullptr; m = _migration_machines.next(mc)) {
        if (m->getName() != to) continue;
        to_machine = m;
        to_status = _migration_machines.attribute(mc);
    }
    bool found_from = false;
    MachineStatusSet::cursor_t sc = nullptr;
    for (QvMachine* m = _machine_status->next(sc); m != nullptr; m = _machine_status->next(sc)) {
        // Leaving in mid-walk is harmless to the set, as only the local list has been filled so
        // far.
        if (m->getName() == to) return false;
        Status* status = _machine_status->attribute(sc);
        if (m->getName() == from && to_machine != nullptr) {
            found_from = true;
            m = to_machine;
            status = to_status;
        }
        entries.emplace_back(m, status);
    }
    // Also the way out when `to` is not a migration machine, because `from` is then never matched.
    if (!found_from) return false;
    const char* label = "bool Step::replaceMigrationMachine(const string&, const string&)";
    for (auto& e : entries) {
        e.first->get_ref(label);
        e.second->get_ref(label);
    }
    _machine_status->clearList();
    for (auto& e : entries) {
        MachineStatusSet::cursor_t c = nullptr;
        _machine_status->insert_last(*e.first, e.second, c);
        // Released only after the machine and Status are back in the set.
        e.second->rel_ref(label);
        e.first->rel_ref(label);
    }
    return true;
}
