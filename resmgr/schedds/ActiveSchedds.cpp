/*
 * Walks the machine list and collects those whose schedd passes the test chosen by mode.
 * MachineSync is taken before any machine's lock and held for the whole walk, while a machine's
 * own lock covers only the test of its fields. Each answer is therefore a snapshot that may be out
 * of date on return.
 */
#include "ActiveSchedds.h"

#include "ResMgrMachine.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

void get_active_schedds(Vector<ResMgrMachine*>& out, int mode) {
    const char* label = "void get_active_schedds(Vector<ResMgrMachine*>&, int)";
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr;
         m = Machine::machineNamePath.next(cursor)) {
        // Entries of another machine type have no schedd state to test and are passed over.
        ResMgrMachine* machine = dynamic_cast<ResMgrMachine*>(m);
        if (machine == nullptr) continue;
        dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", label, machine->getName().c_str());
        machine->shareLockMachine(label);
        dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", label, machine->getName().c_str());
        bool active;
        if (mode == 0) {
            active = machine->isCurrent() && machine->get_schedd_public() != 0 && machine->schedd_state == 0;
        } else {
            // Only the flag counts here, so a machine that is no longer current can still be
            // collected.
            active = (machine->resdFlags() & RESD_SCHEDD_UP) != 0;
            if (active)
                dprintfx(D_FULLDEBUG, "%s, schedd daemon on machine %s is running\n", label,
                         machine->getName().c_str());
        }
        if (active) out.insert(machine);
        machine->unlockMachine(label);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
}
