// What every daemon's machine record does with a start daemon's report:
// its machine group instance, its run-time region and its collector start.
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

// Accepts null, so the exits of receive_machine_group_instance need not ask which instances they
// got.
void release(QvMachineGroupInstance* instance) {
    if (instance != nullptr) instance->rel_ref(__PRETTY_FUNCTION__);
}

}  // namespace

// A region set at run time wins over the configured REGION. The inner block drops region_lock
// before the settings are consulted.
string QvMachine::getMyRegion() const {
    {
        MutexLock hold(region_lock);
        if (!runtime_region.empty()) return runtime_region;
    }
    return settings().text("REGION");
}

// An empty region undoes an earlier one: getMyRegion then falls back to the configured REGION.
void QvMachine::setMyRegion(const string& region) {
    MutexLock hold(region_lock);
    runtime_region = region;
}

void QvMachine::collectorStart() {
    const char* label = __PRETTY_FUNCTION__;
    lockMachine(label);
    unlockMachine(label);
}

int QvMachine::receive_machine_group_instance(QvStream& stream) {
    const char* me = __PRETTY_FUNCTION__;
    QvMachineGroup* group = get_machine_group();
    if (group == nullptr) {
        // A host outside the configuration has none: its report is refused.
        dprintfx(D_ALWAYS, "Machine %s has a NULL machine group.\n", getName().c_str());
        return 0;
    }
    QvMachineGroupInstance* current = get_machine_group_instance();
    // The report is read into a private copy, so a failed read leaves the instance shared with
    // other machines untouched. The copy has the current fields and name but no members.
    QvMachineGroupInstance* candidate =
        current != nullptr ? new QvMachineGroupInstance(*current) : new QvMachineGroupInstance;
    candidate->get_ref(me);
    stream.decode();
    int read = candidate->route(stream);
    if (!read) {
        dprintfx(D_ALWAYS, "Cannot receive QvMachineGroupInstance update info from startd at %s\n",
                 getName().c_str());
        release(candidate);
        release(current);
        group->rel_ref(me);
        return 0;
    }
    // Swap space stays with the machine: it never separates instances.
    if (candidate->get_swap_space() > 0) {
        set_swap_space(candidate->get_swap_space());
        candidate->set_swap_space(-1);
    }
    bool keep_candidate = true;
    if (current != nullptr) {
        current->lock.pr();
        if (current->similar_machine_group_instance(*candidate)) keep_candidate = false;
        current->lock.v();
    }
    QvMachineGroupInstance* similar = nullptr;
    if (keep_candidate) {
        similar = group->find_similar_machine_group_instance(candidate);
        if (similar != nullptr) keep_candidate = false;
    }
    // True when the report no longer fits the current instance. If it still fits, both conditions
    // fail and the machine stays where it is.
    if (current != nullptr && (keep_candidate || similar != nullptr)) {
        dprintfx(D_FULLDEBUG | D_MACHINE, "%s: removing machine %s from cur_mgi %s.\n", me, getName().c_str(),
                 current->getName().c_str());
        set_machine_group_instance(nullptr);
        current->remove_machine(this);
        // The last machine to leave takes the instance out of the group. The reference held here
        // keeps it alive until the release below.
        if (current->member_count() == 0) group->delete_machine_group_instance(current->getName());
    }
    if (similar != nullptr) {
        dprintfx(D_FULLDEBUG | D_MACHINE, "%s: adding machine %s to similar_mgi %s.\n", me, getName().c_str(),
                 similar->getName().c_str());
        set_machine_group_instance(similar);
        similar->add_machine(this);
    } else if (keep_candidate) {
        // The copy may carry the current instance's name, and the group refuses unnamed or already
        // filed names, so a fresh name must be set before filing.
        candidate->setName(group->generate_machine_group_instance_name());
        dprintfx(D_FULLDEBUG | D_MACHINE, "%s: adding machine %s to new_mgi %s.\n", me, getName().c_str(),
                 candidate->getName().c_str());
        group->add_machine_group_instance(candidate);
        set_machine_group_instance(candidate);
        candidate->add_machine(this);
    }
    group->add_member_machine(this);
    release(candidate);
    release(current);
    release(similar);
    group->rel_ref(me);
    return read;
}
