// What the resource manager does about start daemons beyond their
// machines' records: the forwarding that their reports make due, and their
// shutdowns.
#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvMachineGroup.h"
#include "job/MachineDownRmEvent.h"
#include "util/Dprintf.h"

namespace {
// The first central manager release that takes start daemon information.
const int FIRST_VERSION_TAKING_STARTD_INFO = 220;
}  // namespace

void ResMgrDaemon::startdInfoApplied() {
    Machine* cm = centralManager();
    if (cm == nullptr || cm->getLastKnownVersion() < FIRST_VERSION_TAKING_STARTD_INFO) return;
    _need_update = true;
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
    if (_can_update.exchange(false)) dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 0);
    // The timer is not woken: a tick run at once for each report let two
    // reports applied on two machines' queues give two ticks back to back,
    // which the forwarding took for a quiet second and sent mid-burst.
}

long ResMgrDaemon::now() { return ResMgrClock::now(); }

void ResMgrDaemon::markStartdDown(QvMachine& machine) {
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(&machine);
    if (record != nullptr) record->clearResdFlags(RESD_STARTD_AVAILABLE);
}

void ResMgrDaemon::startdShutDown(QvMachine& machine) {
    _need_update = true;
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
    MachineDownRmEvent* down = MachineDownRmEvent::createNew();
    down->machineName(machine.getName());
    string line = string("Send QVR_MACHINE_DOWN_EVENT for machine ") + machine.getName() +
                  " to all registered processes.\n";
    announceToSchedulers(down, line.c_str());
}

void ResMgrDaemon::refreshStartdInfo() {
    dprintfx(D_FULLDEBUG, "%s: every machine of every machine group is marked changed.\n", __PRETTY_FUNCTION__);
    for (QvMachineGroup* g : QvMachineGroup::machineGroups()) {
        g->setAllMachineChangeBits();
        g->rel_ref(__PRETTY_FUNCTION__);
    }
}
