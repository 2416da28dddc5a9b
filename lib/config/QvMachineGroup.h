// A machine group stanza: the values its member machines share. The groups
// of the configuration in force live in the stanza store; the default
// group is QvMachineGroup::default_values (the store's "default" stanza of
// the kind, owned by the store). QvMachineGroupSync guards the walk of the
// groups: take it shared to walk, the store takes it exclusively to change
// them. Lookups hand the caller a reference of its own.
#ifndef QV_CONFIG_QV_MACHINE_GROUP_H
#define QV_CONFIG_QV_MACHINE_GROUP_H

#include "config/QvStanza.h"
#include "thread/Semaphore.h"

class QvMachineGroup : public QvStanza {
public:
    QvMachineGroup() : QvStanza(StanzaMachineGroup) {}
    const char* type_name() const override { return "QvMachineGroup"; }

    // The default group of the configuration in force, null before one is read.
    static QvMachineGroup* default_values;
    static Semaphore& QvMachineGroupSync;

    // The group of `name` with a reference for the caller, null when none.
    static QvMachineGroup* find_machine_group(const char* name);
    // The group of `name`, filed new when there is none ("default" gives
    // default_values), with a reference for the caller.
    static QvMachineGroup* add_machine_group(const char* name);
    // Lets go of every group, the default one included.
    static void initialize() { QvConfig::clear_stanzas(QV_MachineGroupType); }
    using QvStanza::initialize;
};

#endif
