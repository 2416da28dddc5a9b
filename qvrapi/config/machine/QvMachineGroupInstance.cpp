/*
 * Holds the figures shared by a set of like machines and keeps track, by name, of which machines
 * belong to it. Instances are compared through the field table as text, while membership is a map
 * guarded by member_lock, held shared for lookups and exclusively for changes. A static object
 * registers the class with ContextFactory, so that instances can be created from their type id.
 */
#include "config/QvMachineGroupInstance.h"

#include "config/QvMachine.h"
#include "sdo/ContextFactory.h"
#include "util/TextFunctions.h"

#define QV_FIELDS_CLASS QvMachineGroupInstance
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/MachineGroupInstanceFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// The text of a fetched field; a plain element is freed, an object field
// (the object itself) is left to its holder.
string fieldText(Element* e) {
    string text;
    // A missing field reads as empty text, so it compares equal to an empty one.
    if (e == nullptr) return text;
    e->to_string(text);
    if (e->type() != QV_ContextType) e->deallocate();
    return text;
}

// The registration runs in the constructor of a static object, before main calls for any instance.
struct Allocator {
    Allocator() {
        ContextFactory::add_context_allocator(QV_MachineGroupInstanceType,
                                              []() -> Context* { return new QvMachineGroupInstance; });
    }
} installed;

}  // namespace

QvMachineGroupInstance::QvMachineGroupInstance()
    : change_bits(QV_VarMachineGroupInstanceORIGIN, QV_VarMachineGroupInstanceRealMemory) {}

// Copies the description only: the new instance starts with no members and its own fresh change
// bits.
QvMachineGroupInstance::QvMachineGroupInstance(const QvMachineGroupInstance& other)
    : Context(), name(other.name),
      change_bits(QV_VarMachineGroupInstanceORIGIN, QV_VarMachineGroupInstanceRealMemory) {
    swap_space = other.swap_space;
    cpus = other.cpus;
    real_memory = other.real_memory;
}

void QvMachineGroupInstance::set_swap_space(long v) {
    if (swap_space == v) return;
    swap_space = v;
    change_bits.set(QV_VarMachineGroupInstanceSwapSpace);
}

bool QvMachineGroupInstance::similar_machine_group_instance(QvMachineGroupInstance& other) {
    for (int i = 0; i < qv_field_table.count; i++) {
        const QvFieldEntry& entry = qv_field_table.entries[i];
        // Swap space is left out: instances with 8 cpus each and swap of 1000 and 2000 are
        // similar, while 8 and 16 cpus are not.
        if (entry.id == QV_VarMachineGroupInstanceSwapSpace) continue;
        if (strcmpx(fieldText(entry.fetch(*this)).c_str(), fieldText(entry.fetch(other)).c_str()) != 0)
            return false;
    }
    return true;
}

int QvMachineGroupInstance::add_machine(QvMachine* machine) {
    if (machine == nullptr) return 0;
    member_lock.p();
    // emplace keeps an existing entry, so a second machine of the same name is refused and the
    // result is 0.
    bool added = members.emplace(machine->getName().c_str(), machine).second;
    member_lock.v();
    return added ? 1 : 0;
}

int QvMachineGroupInstance::remove_machine(QvMachine* machine) {
    if (machine == nullptr) return 0;
    member_lock.p();
    auto found = members.find(machine->getName().c_str());
    // The pointer is compared too, so a machine cannot remove a namesake.
    bool was = found != members.end() && found->second == machine;
    if (was) members.erase(found);
    member_lock.v();
    return was ? 1 : 0;
}

// The count may be out of date once the lock is released.
int QvMachineGroupInstance::member_count() {
    member_lock.pr();
    int n = (int)members.size();
    member_lock.v();
    return n;
}

bool QvMachineGroupInstance::is_member(const char* machine_name) {
    if (machine_name == nullptr) return false;
    member_lock.pr();
    bool found = members.count(machine_name) != 0;
    member_lock.v();
    return found;
}
