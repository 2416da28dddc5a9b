// The region manager's start daemon information: the forwarding flags and
// tick, the refresh before a retried forward, the monitor of silent start
// daemons, the shutdown handler's part and the region machine list.
#include <vector>

#include "ForwardStartdInfoOutboundTransaction.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "config/QvMachineGroup.h"
#include "util/Dprintf.h"

void RegMgrDaemon::startdReported(bool full_adapter_list) {
    _need_update.store(true);
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
    _can_update.store(false);
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 0);
    if (!full_adapter_list) return;
    monitor_thread.wakeup();
    forward_startd_update_thread.wakeup();
}

void RegMgrDaemon::forwardTick() {
    if (_need_update.load() && _can_update.load()) {
        _need_update.store(false);
        dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 0);
        forwardStartdUpdateInfo();
        return;
    }
    _can_update.store(true);
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 1);
}

void RegMgrDaemon::forwardStartdUpdateInfo() {
    const char* label = "void RegMgrDaemon::forwardStartdUpdateInfo()";
    dprintfx(D_FULLDEBUG, "Enter %s\n", label);
    dprintfx(D_JOB, "%s: Forwarding startd update info to resource manager daemon.\n", label);
    queueResourceManager(new ForwardStartdInfoOutboundTransaction());
    dprintfx(D_FULLDEBUG, "Leave %s\n", label);
}

void RegMgrDaemon::refreshStartdInfo() {
    const char* label = "void RegMgrDaemon::refreshStartdInfo()";
    // The groups are taken with references and marked with no group lock
    // held: the marking takes each group's lock and then its members'
    // locks, while a report takes its machine's lock before its group's.
    for (QvMachineGroup* g : QvMachineGroup::machineGroups()) {
        g->setAllMachineChangeBits();
        g->rel_ref(label);
    }
    QvMachine* me = getmyQvMachine();
    if (me == nullptr) return;
    me->lockMachine(label);
    me->changeBits().reset(QV_VarRegmgrTimeStamp);
    me->unlockMachine(label);
}

void RegMgrDaemon::monitor_machines(int UpdateInterval) {
    const char* label = "void RegMgrDaemon::monitor_machines(int)";
    dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", UpdateInterval);
    int now_seconds = (int)RegMgrClock::now();
    // Taken with references under the registry's lock and looked at after
    // it is given back: a machine's lock is never waited for under it.
    std::vector<RegMgrMachine*> machines;
    Machine::MachineSync.pr();
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        RegMgrMachine* record = dynamic_cast<RegMgrMachine*>(m);
        if (record == nullptr || !record->isCurrent()) continue;
        record->get_ref(label);
        machines.push_back(record);
    }
    Machine::MachineSync.v();
    bool marked = false;
    for (RegMgrMachine* m : machines) {
        m->lockMachine(label);
        if (m->daemonFlags() & REGMGR_STARTD_AVAILABLE) {
            int silent = now_seconds - (int)m->timeStamp();
            dprintfx(D_FULLDEBUG, "DEBUG reg_machine %s current time - time_stamp %d, update %d \n",
                     m->getName().c_str(), silent, UpdateInterval);
            if (silent > UpdateInterval) {
                dprintfx(D_ALWAYS, "reg_machine %s down\n", m->getName().c_str());
                m->startd_down();
                marked = true;
            }
        }
        m->unlockMachine(label);
        m->rel_ref(label);
    }
    if (!marked) return;
    _need_update.store(true);
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
    forward_startd_update_thread.wakeup();
}

long RegMgrDaemon::now() { return RegMgrClock::now(); }

void RegMgrDaemon::markStartdDown(QvMachine& machine) {
    RegMgrMachine* record = dynamic_cast<RegMgrMachine*>(&machine);
    if (record != nullptr) record->clearDaemonFlags(REGMGR_STARTD_AVAILABLE);
}

void RegMgrDaemon::startdShutDown(QvMachine&) {
    // The next forwarding tick sends it; a shutdown does not wake the timer.
    _need_update.store(true);
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
}

void RegMgrDaemon::addRegionMachine(const string& name) {
    _regionMachineNamesLock.p();
    bool listed = false;
    for (int i = 0; i < _regionMachineNames.size() && !listed; i++) listed = _regionMachineNames[i] == name;
    if (!listed) _regionMachineNames.insert(name);
    _regionMachineNamesLock.v();
}

void RegMgrDaemon::removeRegionMachine(const string& name) {
    _regionMachineNamesLock.p();
    int found = -1;
    for (int i = 0; i < _regionMachineNames.size() && found < 0; i++)
        if (_regionMachineNames[i] == name) found = i;
    if (found >= 0) {
        int last = _regionMachineNames.size() - 1;
        for (int i = found; i < last; i++) _regionMachineNames[i] = _regionMachineNames[i + 1];
        _regionMachineNames.resize(last);
    }
    _regionMachineNamesLock.v();
}

std::vector<string> RegMgrDaemon::regionMachineNames() {
    std::vector<string> names;
    _regionMachineNamesLock.pr();
    for (int i = 0; i < _regionMachineNames.size(); i++) names.push_back(_regionMachineNames[i]);
    _regionMachineNamesLock.v();
    return names;
}
