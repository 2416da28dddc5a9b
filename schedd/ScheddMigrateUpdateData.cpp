/*
 * Decides from an update's origin and event whether its sending machine may update the step, and
 * logs each refusal; acting on the answer is left to the caller.
 */
#include "ScheddMigrateUpdateData.h"

#include "fwork/Machine.h"
#include "job/Step.h"
#include "util/Dprintf.h"

namespace {

// Matches by machine name, so an empty set admits no sender.
bool inMigrationSet(Step* step, Machine* sender) {
    MachineStatusSet& set = step->migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c))
        if (m->getName() == sender->getName()) return true;
    return false;
}

}  // namespace

bool ScheddMigrateUpdateData::senderMayUpdate(Step* step) const {
    const char* from = sending_machine != nullptr ? sending_machine->getName().c_str() : "an unknown machine";
    bool allowed;
    if (sending_machine == nullptr) {
        allowed = false;
    } else if (sendingProcess() == UPDATE_FROM_MASTER || event() == MIGRATE_PAUSED) {
        // A MIGRATE_PAUSED event must match this host even with origin UPDATE_FROM_STARTD, because
        // this branch is tested before the migration set.
        allowed = sending_machine->getName() == step->zorHostname();
    } else if (sendingProcess() == UPDATE_FROM_STARTD) {
        allowed = inMigrationSet(step, sending_machine);
    } else {
        // Any other origin passes, provided the sending machine is known.
        allowed = true;
    }
    if (!allowed)
        dprintfx(D_ALWAYS, "%s Migrate update %s (origin %d) from %s is ignored: the sender may not send it.\n",
                 step_id.c_str(), eventName(), sending_process, from);
    return allowed;
}
