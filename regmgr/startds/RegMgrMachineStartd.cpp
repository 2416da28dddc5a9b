// A machine's start daemon as the region manager follows it: its reports
// with the machine group instance they carry, its downs and what of the
// machine goes into the forward to the resource manager.
#include "ForwardStartdInfoOutboundTransaction.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "config/DownRecord.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

int RegMgrMachine::startdInfo(QvStream& stream) {
    const char* label = "int RegMgrMachine::startdInfo(QvStream&)";
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    dprintfx(D_FULLDEBUG, "STARTD update for \"%s\"\n", getName().c_str());
    lockMachine(label);
    int rc = receive_machine_group_instance(stream);
    QvMachineGroupInstance* instance = get_machine_group_instance();
    if (rc && instance == nullptr) {
        // Refused rather than ending the daemon: no report may stop it.
        dprintfx(D_ALWAYS, "QvMachineGroupInstance for %s is NULL.\n", getName().c_str());
        rc = 0;
    }
    bool full_list = false;
    if (rc) {
        stream.decode();
        rc = route(stream);
    }
    if (rc) {
        full_list = refreshAdapterList() != 0;
        timeStamp(RegMgrClock::now());
        scrubAdapterList();
        if ((daemon_flags & REGMGR_STARTD_AVAILABLE) == 0) {
            daemon_flags |= REGMGR_STARTD_AVAILABLE;
            dprintfx(D_ALWAYS, "Marking startd available in machine object for %s\n", getName().c_str());
        }
        daemon_flags |= REGMGR_STARTD_REPORTED | REGMGR_STARTD_INFO;
        if (groupInstanceRefresh()) {
            instance->setChangeBits();
            instance->changeBits().reset(QV_VarMachineGroupInstanceSwapSpace);
        }
    } else {
        dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", getName().c_str());
    }
    if (daemon != nullptr) daemon->startdReported(full_list);
    if (full_list) {
        changeBits().set(QV_VarAdapterList);
        dprintfx(D_FULLDEBUG, "This is startd update with full adapter list.\n");
        queueLocalTransaction(new SendAllAdaptersLocalTransaction(this, nullptr));
    }
    if (instance != nullptr) instance->rel_ref(label);
    unlockMachine(label);
    return rc;
}

void RegMgrMachine::startd_down() {
    timeStamp(RegMgrClock::now());
    if (daemon_flags & REGMGR_STARTD_AVAILABLE) {
        daemon_flags &= ~REGMGR_STARTD_AVAILABLE;
        set_startd_state("Down");
        dprintfx(D_ALWAYS, "Startd on machine %s is down\n", getName().c_str());
    }
    writeDownRecord(STARTD_DOWN_RECORD, getName(), "Quivr_region_mgr");
}

int RegMgrMachine::enableRoute() {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    if (running == nullptr || (unsigned)running->routeFlag() != FORWARD_STARTD_INFO_ROUTE_WORD)
        return QvMachine::enableRoute();
    // The resource manager hears only of machines whose start daemon has
    // reported, and only when something changed since they last went out.
    bool goes = !changeBits().isEmpty() && (daemon_flags & REGMGR_STARTD_REPORTED) &&
                (daemon_flags & REGMGR_STARTD_INFO);
    ForwardStartdInfoOutboundTransaction* forward = dynamic_cast<ForwardStartdInfoOutboundTransaction*>(running);
    if (goes && refreshAdapterList() && forward != nullptr) forward->carriesAdapterRefresh(getName());
    return goes ? 1 : 0;
}
