/*
 * Sets up the resource manager's side of a configured machine and decides when the machine is
 * routed. Both init and resdInit read the CPU cap through configuredCpus, and resdInit also enters
 * the machine in its group. enableRoute looks at the transaction running on the current thread, so
 * the same machine can be sent in one transaction and left out of another.
 */
#include "ResMgrMachine.h"

#include "config/QvMachineGroup.h"
#include "fwork/TransAction.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

ResMgrMachine::ResMgrMachine() : machine_list_of_this_region_lock(1, 0) {
    dprintfx(D_ALWAYS, "ResMgrMachine constructor \n");
    schedd_state = SCHEDD_STATE_DOWN;
    set_startd_state("Down");
}

ResMgrMachine::~ResMgrMachine() {}

namespace {
uint32_t configuredCpus(QvMachine& machine) {
    QvResource* cpus = machine.getResource("ConsumableCpus", 0);
    return cpus != nullptr ? (uint32_t)cpus->initialValue() : 0;
}
}  // namespace

int ResMgrMachine::init(const string& stanza_name) {
    int found = QvMachine::init(stanza_name);
    // Read only after the base class has initialized the machine, and whatever it returned; the
    // result is passed on unchanged.
    admin_consumable_cpu = configuredCpus(*this);
    return found;
}

void ResMgrMachine::resdInit(const string& name) {
    dprintfx(D_FULLDEBUG, "Machine adapter list size is %d\n", (int)adapters().size());
    for (QvAdapter* a : adapters())
        dprintfx(D_FULLDEBUG, "The adapter \"%s\" is in machine %s with type %s and isCurrent = %d\n",
                 a->adapterName().c_str(), name.c_str(), a->networkType().c_str(), (int)isCurrent());
    admin_consumable_cpu = configuredCpus(*this);
    QvMachineGroup* group = get_machine_group();
    if (group != nullptr) {
        group->add_member_machine(this);
        // Gives back the reference that get_machine_group took for this caller.
        group->rel_ref(__PRETTY_FUNCTION__);
    }
}

int ResMgrMachine::enableRoute() {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    // A thread without a transaction also falls back to the base rule.
    if (running == nullptr || (unsigned)running->routeFlag() != START_DAEMON_INFO_TO_CENTRAL_MANAGER)
        return QvMachine::enableRoute();
    // The central manager hears only of machines whose start daemon has
    // reported, and only what changed since they last went out.
    return !changeBits().isEmpty() && (resd_flags & RESD_ACTIVE) && (resd_flags & RESD_STARTD_INFO) ? 1 : 0;
}

void ResMgrMachine::set_connected(int on) {
    if (on) setResdFlags(RESD_SCHEDD_CONNECTED);
    else clearResdFlags(RESD_SCHEDD_CONNECTED);
}
