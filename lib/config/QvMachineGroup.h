// A machine group stanza: the values its member machines share. The groups
// of the configuration in force live in the stanza store; the default
// group is QvMachineGroup::default_values (the store's "default" stanza of
// the kind, owned by the store). QvMachineGroupSync guards the walk of the
// groups: take it shared to walk, the store takes it exclusively to change
// them. Lookups hand the caller a reference of its own. A group files the
// instances its machines share (QvMachineGroupInstance), one reference on
// each, under its instance lock.
#ifndef QV_CONFIG_QV_MACHINE_GROUP_H
#define QV_CONFIG_QV_MACHINE_GROUP_H

#include <map>
#include <string>

#include "config/QvStanza.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"

class QvMachineGroupInstance;

class QvMachineGroup : public QvStanza {
public:
    QvMachineGroup() : QvStanza(StanzaMachineGroup) {}
    ~QvMachineGroup() override;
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

    // ---- The group's instances -----------------------------------------
    // A filed instance similar to `candidate` (similar_machine_group_instance,
    // under the instance's lock held shared), with a reference for the
    // caller; null when there is none.
    QvMachineGroupInstance* find_similar_machine_group_instance(QvMachineGroupInstance* candidate);
    // A name no filed instance has: the group's name, a period and a number.
    string generate_machine_group_instance_name();
    // Files `instance` under its name, taking a reference; 0 for a null or
    // unnamed one or a name already filed.
    int add_machine_group_instance(QvMachineGroupInstance* instance);
    // Takes the instance of `name` off the group and releases the group's
    // reference; 1 when there was one.
    int delete_machine_group_instance(const string& name);
    // The instance of `name` with a reference for the caller, or null.
    QvMachineGroupInstance* find_machine_group_instance(const string& name);
    int machine_group_instance_count();

private:
    Mutex instance_lock;  // guards instances, instance_serial
    std::map<std::string, QvMachineGroupInstance*> instances;
    int instance_serial = 0;
};

#endif
