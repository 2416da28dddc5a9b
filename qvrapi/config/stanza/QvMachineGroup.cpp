#include "config/QvMachineGroup.h"

#include <vector>

#include "config/QvMachineGroupInstance.h"

QvMachineGroup* QvMachineGroup::default_values = nullptr;

// The walk of the groups is the walk of the store's machine group stanzas.
Semaphore& QvMachineGroup::QvMachineGroupSync = QvConfig::stanzaLock(QV_MachineGroupType);

QvMachineGroup* QvMachineGroup::find_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::find_stanza(name, QV_MachineGroupType));
}

QvMachineGroup* QvMachineGroup::add_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::add_stanza(name, QV_MachineGroupType));
}

QvMachineGroup::~QvMachineGroup() {
    for (auto& entry : instances) entry.second->rel_ref(__PRETTY_FUNCTION__);
}

QvMachineGroupInstance* QvMachineGroup::find_similar_machine_group_instance(QvMachineGroupInstance* candidate) {
    if (candidate == nullptr) return nullptr;
    // Each instance is compared under its own lock, outside the group's.
    std::vector<QvMachineGroupInstance*> filed;
    {
        MutexLock hold(instance_lock);
        for (auto& entry : instances) {
            entry.second->get_ref(__PRETTY_FUNCTION__);
            filed.push_back(entry.second);
        }
    }
    QvMachineGroupInstance* found = nullptr;
    for (QvMachineGroupInstance* instance : filed) {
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
    for (;;) {
        string made = name + "." + string(++instance_serial);
        if (instances.count(made.c_str()) == 0) return made;
    }
}

int QvMachineGroup::add_machine_group_instance(QvMachineGroupInstance* instance) {
    if (instance == nullptr || instance->getName().empty()) return 0;
    MutexLock hold(instance_lock);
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
    gone->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

QvMachineGroupInstance* QvMachineGroup::find_machine_group_instance(const string& instance_name) {
    MutexLock hold(instance_lock);
    auto found = instances.find(instance_name.c_str());
    if (found == instances.end()) return nullptr;
    found->second->get_ref(__PRETTY_FUNCTION__);
    return found->second;
}

int QvMachineGroup::machine_group_instance_count() {
    MutexLock hold(instance_lock);
    return (int)instances.size();
}
