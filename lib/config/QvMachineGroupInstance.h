// One instance of a machine group: the machines of the group that reported
// the same hardware share it. A Context living by its count: the machine it
// is given to and the group that files it each hold a reference. `lock`
// guards the fields and the change bits (callers take it), `member_lock`
// ("memberMachinesLock") the member table. Members are not counted: machines
// live in the process's registry for as long as the process.
#ifndef QV_CONFIG_QV_MACHINE_GROUP_INSTANCE_H
#define QV_CONFIG_QV_MACHINE_GROUP_INSTANCE_H

#include <map>
#include <string>

#include "config/ChangeBits.h"
#include "sdo/FieldTable.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class QvMachine;

class QvMachineGroupInstance : public Context {
public:
    QvMachineGroupInstance();
    // A copy of `other`'s fields and name, with no members and clear change bits.
    explicit QvMachineGroupInstance(const QvMachineGroupInstance& other);
    QvMachineGroupInstance& operator=(const QvMachineGroupInstance&) = delete;
    ~QvMachineGroupInstance() override {}

    int sub_type() const override { return QV_MachineGroupInstanceType; }
    const char* type_name() const override { return "QvMachineGroupInstance"; }

    // The name the group files it under (not sent: the group names it).
    const string& getName() const { return name; }
    void setName(const string& n) { name = n; }

    long get_swap_space() const { return swap_space; }
    void set_swap_space(long v);
    int get_cpus() const { return cpus; }
    void set_cpus(int v) { cpus = v; }
    long get_real_memory() const { return real_memory; }
    void set_real_memory(long v) { real_memory = v; }

    // Two instances are similar when every field but the swap space is
    // equal: swap space alone never makes machines of a group differ.
    bool similar_machine_group_instance(QvMachineGroupInstance& other);

    // Marks every field changed; the caller clears what it keeps back.
    void setChangeBits() { change_bits.setAll(); }
    ChangeBits& changeBits() { return change_bits; }

    // ---- Member machines (under member_lock) ---------------------------
    // 1 when added, 0 when a machine of that name is a member already.
    int add_machine(QvMachine* machine);
    // 1 when it was a member.
    int remove_machine(QvMachine* machine);
    int member_count();
    bool is_member(const char* machine_name);

    Semaphore lock;

#define QV_FIELDS_FILE "sdo/fields/MachineGroupInstanceFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    string name;
    ChangeBits change_bits;
    Semaphore member_lock;  // "memberMachinesLock"
    std::map<std::string, QvMachine*> members;
};

#endif
