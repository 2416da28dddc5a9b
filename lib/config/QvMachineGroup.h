// A machine group stanza: the values its member machines share. The groups
// of the configuration in force live in the stanza store; the default
// group is QvMachineGroup::default_values (the store's "default" stanza of
// the kind, owned by the store). QvMachineGroupSync guards the walk of the
// groups: take it shared to walk, the store takes it exclusively to change
// them. Lookups hand the caller a reference of its own. A group files the
// instances its machines share (QvMachineGroupInstance), one reference on
// each, under its instance lock, and its member machines (the machines of
// the configuration that named it and have been started or have reported;
// not counted: machines live in the registry for as long as the process)
// under its group lock. Instances and members are run-time values: a
// reread that replaces the group hands them to the new one
// (carryRunTimeValues), and keeps a generated group ("+" first) as it is.
//
// On the start daemon information (a stream whose route word carries code
// 228) a group is followed by its members' data (QV_VarMachineGroupMachines,
// an array of machine objects): each member whose enableRoute() lets it
// through, written under the machine's lock, after which its change bits
// are cleared, so they say what changed since it last went out. No group or
// stanza lock is held while a machine's lock is taken: machines take their
// group's lock under their own.
#ifndef QV_CONFIG_QV_MACHINE_GROUP_H
#define QV_CONFIG_QV_MACHINE_GROUP_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/QvStanza.h"
#include "util/UiList.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"

class QvMachine;
class QvMachineGroupInstance;

// The group of the machines whose stanza names none; the machine query
// shows it as "others".
#define QV_GENERATED_MACHINE_GROUP "+others"

// Collects machines at the front of a list, one reference each (the caller
// releases them).
struct MachineListFunctor {
    explicit MachineListFunctor(UiList<QvMachine>* list) : machine_list(list) {}
    void operator()(QvMachine* machine);
    UiList<QvMachine>* machine_list;
};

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

    // ---- Member machines -------------------------------------------------
    // 1 when added, 0 when one of that name is a member already.
    int add_member_machine(QvMachine* machine);
    int remove_member_machine(QvMachine* machine);
    int member_machine_count();
    // Applies `f` to every member (name order) under the group's lock held
    // shared, whatever `locking` asks for.
    template <class F>
    void traverseMemberMachines(F& f, int locking) {
        (void)locking;
        group_lock.pr();
        for (auto& entry : members)
            if (entry.second != nullptr) f(entry.second);
        group_lock.v();
    }
    // Calls `f` with every member's name, under the group's lock shared.
    template <class F>
    void traverseMemberMachineNames(F& f) {
        group_lock.pr();
        for (auto& entry : members) f(string(entry.first.c_str()));
        group_lock.v();
    }
    // Marks every field of every member machine changed, each under the
    // machine's lock (taken after the group's lock is given back).
    void setAllMachineChangeBits();
    // Takes over `from`'s instances, members and instance numbering (the
    // group a reread replaces); `from` is left without them.
    void carryRunTimeValues(QvMachineGroup& from);
    // The group's REGION ("": the group belongs to no region).
    string getMyRegion() const { return text("REGION"); }
    bool isGenerated() const { return name.length() > 0 && name.c_str()[0] == '+'; }

    // Calls `fn` for every group in name order under QvMachineGroupSync
    // (shared); stops at the first 0. How many were visited.
    static int traverseMachineGroups(int (*fn)(QvMachineGroup*, void*), void* arg);
    // Every group in name order, each with a reference for the caller,
    // taken under QvMachineGroupSync (shared) and given back without it.
    static std::vector<QvMachineGroup*> machineGroups();

    // ---- Member machines' data (the start daemon information) ----------
    // Where a decoded member's data goes: the machine of that name with a
    // reference for the decoder (which releases it), or null to read the
    // data past. The data is decoded under the machine's lock, then the
    // machine's verify_content() runs without it. A group with no target
    // reads every member past (the default).
    typedef std::function<QvMachine*(const string& name)> MemberTarget;
    void memberTarget(MemberTarget target) { member_target = std::move(target); }
    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;

    // The group's own lock (members, and a walk's changes to them).
    Semaphore group_lock{1, 0, Semaphore::SEM_DEFAULT};

    // The machine group query's summary of the members: their number, the
    // job-queue and start daemon counts, the step sums. A start daemon's
    // report takes the group's lock under the machine's, so the caller
    // holds no group lock: the members are copied under it, each is read
    // under its own lock alone, and the totals are stored under it for
    // write.
    void consolidate_machine_info();

#define QV_FIELDS_FILE "sdo/fields/QvMachineGroupFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    // The members now, in name order, each with a reference for the caller.
    std::vector<QvMachine*> memberMachines();
    int encodeMembers(QvStream& stream);
    int decodeMember(QvStream& stream, int tag);

    MemberTarget member_target;  // set by the decoder before decoding
    std::map<std::string, QvMachine*> members;  // by name, not counted
    Mutex instance_lock;  // guards instances, instance_serial
    std::map<std::string, QvMachineGroupInstance*> instances;
    int instance_serial = 0;
};

#endif
