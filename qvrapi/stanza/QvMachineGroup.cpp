#include "config/QvMachineGroup.h"

QvMachineGroup* QvMachineGroup::default_values = nullptr;

// The walk of the groups is the walk of the store's machine group stanzas.
Semaphore& QvMachineGroup::QvMachineGroupSync = QvConfig::stanzaLock(QV_MachineGroupType);

QvMachineGroup* QvMachineGroup::find_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::find_stanza(name, QV_MachineGroupType));
}

QvMachineGroup* QvMachineGroup::add_machine_group(const char* name) {
    return static_cast<QvMachineGroup*>(QvConfig::add_stanza(name, QV_MachineGroupType));
}
