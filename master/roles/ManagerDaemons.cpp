// The manager daemons started and stopped one slot at a time, as a role is
// entered, left or recycled, and a protocol reset passed on to the daemons
// of this machine.
#include "DaemonProcess.h"
#include "MasterProtocolResetCommand.h"
#include "Master.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/ProtocolResetCommand.h"
#include "util/Dprintf.h"

void Master::startManagerDaemon(int slot) {
    const char* label = "void Master::startManagerDaemon(int)";
    shutting_down_lock.pr();
    // A role entered while the master shuts down gets no daemon.
    if (shutting_down_state == SHUTDOWN_ACTIVE) {
        shutting_down_lock.v();
        return;
    }
    daemon_list_lock.pr();
    DaemonProcess* record = daemon_processes[slot];
    if (record == nullptr) {
        record = DaemonProcess::allocateDaemonProcess(slot);
        record->get_ref(label);
        if (record->validate() > 0) {
            daemon_processes[slot] = record;
            record->startDaemonThread();
        } else {
            record->rel_ref(label);
        }
    } else if (record->validate() > 0) {
        record->reconfigDaemon();
    }
    daemon_list_lock.v();
    shutting_down_lock.v();
}

void Master::stopManagerDaemon(int slot) {
    const char* label = "void Master::stopManagerDaemon(int)";
    daemon_list_lock.pr();
    DaemonProcess* record = daemon_processes[slot];
    if (record != nullptr) {
        record->terminateDaemon();
        daemon_processes[slot] = nullptr;
    }
    daemon_list_lock.v();
    if (record == nullptr) return;
    // No lock held: the watcher reaps the daemon meanwhile.
    record->waitForEnd();
    record->rel_ref(label);
}

void Master::startCentralManager() { startManagerDaemon(CM); }
void Master::startResourceManager() { startManagerDaemon(RESD); }
void Master::startRegionalManager() { startManagerDaemon(REGMGR); }
void Master::stopCentralManager() { stopManagerDaemon(CM); }
void Master::stopResourceManager() { stopManagerDaemon(RESD); }
void Master::stopRegionalManager() { stopManagerDaemon(REGMGR); }

namespace {
// On one of the local machine's daemon queues, or on its queue to the
// daemon at `port`; released when there is no local machine record.
void toLocalDaemon(int (QvMachine::*queue)(OutboundTransAction*), OutboundTransAction* t) {
    QvMachine* local = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    if (local) {
        (local->*queue)(t);
        return;
    }
    t->get_ref("reset_protocol");
    t->rel_ref("reset_protocol");
}
void toLocalDaemon(const char* service, int port, OutboundTransAction* t) {
    Machine* local = NetProcess::localMachine();
    if (local) {
        Machine::queueTransaction(local, service, port, t, SockStream, 0);
        return;
    }
    t->get_ref("reset_protocol");
    t->rel_ref("reset_protocol");
}
}  // namespace

void Master::reset_protocol(string& name, int correct_protocol_version) {
    const char* host = name.c_str();
    int version = correct_protocol_version;
    daemon_list_lock.pr();
    if (slotFilled(CM)) queueNegotiator(new OutProtocolResetCommand(host, version, QV_XactMaster, QV_XactCM));
    if (slotFilled(STARTD))
        toLocalDaemon(&QvMachine::queueStartd, new OutProtocolResetCommand(host, version, QV_XactMaster, QV_XactStartd));
    if (slotFilled(SCHEDD))
        toLocalDaemon(&QvMachine::queueSchedd, new OutProtocolResetCommand(host, version, QV_XactMaster, QV_XactSchedd));
    // Each manager of this machine hears of the reset itself, on its own
    // port (not the job-queue daemon's).
    if (slotFilled(RESD))
        toLocalDaemon("resource_manager", resourceManagerPort(),
                      new OutProtocolResetCommand(host, version, QV_XactMaster, QV_XactResd));
    if (slotFilled(REGMGR))
        toLocalDaemon("region_manager", regionManagerPort(),
                      new OutProtocolResetCommand(host, version, QV_XactMaster, QV_XactRegMgr));
    daemon_list_lock.v();
}

MasterProtocolResetCommand::~MasterProtocolResetCommand() {}

void MasterProtocolResetCommand::do_command() {
    dprintfx(D_COMMAND, "@@@ ProtocolReset\n");
    InProtocolResetCommand::do_command();
    if (!received() || Master::theMaster == nullptr) return;
    Master::theMaster->reset_protocol(host_name, protocol_version);
}
