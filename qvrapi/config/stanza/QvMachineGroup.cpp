/*
 * Manages machine groups as stanzas of the QvConfig store, each with two maps keyed by name: its
 * instances, under instance_lock, and its member machines, under group_lock. The instance map owns
 * a reference to each entry, while the member map holds plain pointers. Lookups and snapshots take
 * references under the lock, and the caller releases them. On a reread the store calls
 * carryRunTimeValues to move both maps from the old group to its new namesake.
 */
#include "config/QvMachineGroup.h"

#include <vector>

#include "config/QvMachine.h"
#include "config/QvMachineGroupInstance.h"

#define QV_FIELDS_CLASS QvMachineGroup
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QvMachineGroupFields.h"
#include "sdo/FieldTableDefinition.h"

// Set and cleared by the stanza store along with the default stanza; it holds no reference of its
// own.
QvMachineGroup* QvMachineGroup::default_values = nullptr;

// The walk of the groups is the walk of the store's machine group stanzas.
Semaphore& QvMachineGroup::QvMachineGroupSync = QvConfig::stanzaLock(QV_MachineGroupType);

// The caller must release the reference on a non-null result.
QvMachineGroup* QvMachineGroup::find_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::find_stanza(name, QV_MachineGroupType));
}

// A group already filed under this name is returned instead of a second one. Either way the caller
// gets a reference; a null or empty name gives null.
QvMachineGroup* QvMachineGroup::add_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::add_stanza(name, QV_MachineGroupType));
}

QvMachineGroup::~QvMachineGroup() {
    // Only the instances are released, since members took no reference when they were added.
    for (auto& entry : instances) entry.second->rel_ref(__PRETTY_FUNCTION__);
}

QvMachineGroupInstance* QvMachineGroup::find_similar_machine_group_instance(QvMachineGroupInstance* candidate) {
    if (candidate == nullptr) return nullptr;
    // Each instance is compared under its own lock, outside the group's.
    std::vector<QvMachineGroupInstance*> filed;
    {
        // References taken here keep the instances alive once instance_lock is dropped, even if
        // one is deleted from the group meanwhile.
        MutexLock hold(instance_lock);
        for (auto& entry : instances) {
            entry.second->get_ref(__PRETTY_FUNCTION__);
            filed.push_back(entry.second);
        }
    }
    QvMachineGroupInstance* found = nullptr;
    for (QvMachineGroupInstance* instance : filed) {
        // After a match the loop goes on only to release the remaining references. The candidate
        // itself may be filed here and must not match itself.
        if (found == nullptr && instance != candidate) {
            instance->lock.pr();
            bool similar = instance->similar_machine_group_instance(*candidate);
            instance->lock.v();
            if (similar) {
                found = instance;
                continue;  // its reference goes to the caller
            }
        }
        instance->rel_ref(__PRETTY_FUNCTION__);
    }
    return found;
}

string QvMachineGroup::generate_machine_group_instance_name() {
    MutexLock hold(instance_lock);
    // With name "g" and instance_serial 4, "g.5" is tried first, then "g.6" if that is taken. The
    // name is not reserved, but the raised serial keeps a later call from making it again.
    for (;;) {
        string made = name + "." + string(++instance_serial);
        if (instances.count(made.c_str()) == 0) return made;
    }
}

int QvMachineGroup::add_machine_group_instance(QvMachineGroupInstance* instance) {
    if (instance == nullptr || instance->getName().empty()) return 0;
    MutexLock hold(instance_lock);
    // A name already in use keeps its first instance and returns 0; the group's reference is taken
    // only once the entry is in.
    if (!instances.emplace(instance->getName().c_str(), instance).second) return 0;
    instance->get_ref(__PRETTY_FUNCTION__);
    return 1;
}

int QvMachineGroup::delete_machine_group_instance(const string& instance_name) {
    QvMachineGroupInstance* gone = nullptr;
    {
        MutexLock hold(instance_lock);
        auto found = instances.find(instance_name.c_str());
        if (found == instances.end()) return 0;
        gone = found->second;
        instances.erase(found);
    }
    // Released outside instance_lock, as this may be the last reference and run the destructor.
    gone->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

QvMachineGroupInstance* QvMachineGroup::find_machine_group_instance(const string& instance_name) {
    MutexLock hold(instance_lock);
    auto found = instances.find(instance_name.c_str());
    if (found == instances.end()) return nullptr;
    // Taken before the lock goes, so a concurrent delete cannot free the instance first.
    found->second->get_ref(__PRETTY_FUNCTION__);
    return found->second;
}

int QvMachineGroup::machine_group_instance_count() {
    MutexLock hold(instance_lock);
    return (int)instances.size();
}

void MachineListFunctor::operator()(QvMachine* machine) {
    machine->get_ref(__PRETTY_FUNCTION__);
    machine_list->insert_first(machine);
}

int QvMachineGroup::add_member_machine(QvMachine* machine) {
    if (machine == nullptr) return 0;
    group_lock.p();
    // A second machine of the same name is refused and the first stays. No reference is taken, so
    // the entry does not keep the machine alive.
    bool added = members.emplace(machine->getName().c_str(), machine).second;
    group_lock.v();
    return added ? 1 : 0;
}

int QvMachineGroup::remove_member_machine(QvMachine* machine) {
    if (machine == nullptr) return 0;
    group_lock.p();
    auto found = members.find(machine->getName().c_str());
    // The pointer must match too: another object with the same name cannot remove the machine that
    // is filed.
    bool was = found != members.end() && found->second == machine;
    if (was) members.erase(found);
    group_lock.v();
    return was ? 1 : 0;
}

int QvMachineGroup::member_machine_count() {
    group_lock.pr();
    int n = (int)members.size();
    group_lock.v();
    return n;
}

// The caller must release each machine in the result. References are taken while group_lock is
// held for read, and null entries are left out.
std::vector<QvMachine*> QvMachineGroup::memberMachines() {
    std::vector<QvMachine*> now;
    group_lock.pr();
    for (auto& entry : members) {
        if (entry.second == nullptr) continue;
        entry.second->get_ref(__PRETTY_FUNCTION__);
        now.push_back(entry.second);
    }
    group_lock.v();
    return now;
}

void QvMachineGroup::setAllMachineChangeBits() {
    // The change bits are the machine's, guarded by its lock; machines take
    // the group's lock under their own, so theirs comes after ours is gone.
    for (QvMachine* m : memberMachines()) {
        m->lockMachine(__PRETTY_FUNCTION__);
        m->changeBits().setAll();
        m->unlockMachine(__PRETTY_FUNCTION__);
        // Gives back the reference memberMachines took.
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}

// Empties the old group into this one. The locks of the two groups are never held together: the
// maps are swapped into locals under one lock and merged under the other.
void QvMachineGroup::carryRunTimeValues(QvMachineGroup& from) {
    std::map<std::string, QvMachineGroupInstance*> moved;
    int serial;
    {
        MutexLock hold(from.instance_lock);
        moved.swap(from.instances);
        serial = from.instance_serial;
    }
    {
        MutexLock hold(instance_lock);
        // References move with the entries.
        for (auto& entry : moved)
            if (!instances.emplace(entry.first, entry.second).second) entry.second->rel_ref(__PRETTY_FUNCTION__);
        // The larger serial wins: carrying 7 into a group at 2 makes the next generated suffix 8,
        // past those the old group already used.
        if (serial > instance_serial) instance_serial = serial;
    }
    std::map<std::string, QvMachine*> kept;
    from.group_lock.p();
    kept.swap(from.members);
    from.group_lock.v();
    group_lock.p();
    // For a name present in both, insert keeps this group's own entry.
    members.insert(kept.begin(), kept.end());
    group_lock.v();
}

namespace {
// Carries the typed callback and its argument through the single void pointer that
// traverse_stanzas passes on.
struct GroupWalk {
    int (*fn)(QvMachineGroup*, void*);
    void* arg;
};
int visitGroup(QvStanza* stanza, void* arg) {
    GroupWalk* walk = static_cast<GroupWalk*>(arg);
    return walk->fn(static_cast<QvMachineGroup*>(stanza), walk->arg);
}
}  // namespace

// Returns the number of groups visited, including the one where fn returned 0 to stop. The store's
// lock is held for read throughout, so fn must not add or clear groups, which needs it for write.
int QvMachineGroup::traverseMachineGroups(int (*fn)(QvMachineGroup*, void*), void* arg) {
    GroupWalk walk{fn, arg};
    return QvConfig::traverse_stanzas(QV_MachineGroupType, visitGroup, &walk);
}

std::vector<QvMachineGroup*> QvMachineGroup::machineGroups() {
    std::vector<QvMachineGroup*> groups;
    traverseMachineGroups(
        [](QvMachineGroup* g, void* arg) {
            // Taken while the walk holds the store's lock, so the groups outlive it; the caller
            // releases each one.
            g->get_ref("QvMachineGroup::machineGroups");
            static_cast<std::vector<QvMachineGroup*>*>(arg)->push_back(g);
            return 1;
        },
        &groups);
    return groups;
}
