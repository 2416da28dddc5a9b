/*
 * Takes in a region manager's report in two stages. do_command reads the whole record into a
 * buffer, acknowledges it and queues a local transaction that carries the buffer. Later apply
 * decodes it machine by machine, holding the configuration lock for reading throughout and each
 * target's own lock while its fields change. The entries follow one another in the buffer, so each
 * must be consumed in full before the next name can be read.
 */
#include "HeartbeatStatusInboundTransaction.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "ResMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/TextFunctions.h"

void HeartbeatStatusInboundTransaction::do_command() {
    const string& sender = machine->getName();
    dprintfx(D_COMMAND, "@@@ Heartbeat status from regional manager %s\n", sender.c_str());
    datum* data = LocalTransaction::readRecord(*stream);
    if (data == nullptr) {
        dprintfx(D_ALWAYS,
                 "HeartbeatStatusInboundTransaction: Cannot receive machine context buffer from regional manager at "
                 "%s\n",
                 sender.c_str());
        status = 0;
        return;
    }
    // The acknowledgement tells the sender that the report arrived, not that it was applied; a
    // decoding failure in the later transaction is not reported back here.
    stream->encode();
    int ack = 1;
    if (!stream->route(ack) || !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "Could not send ack after receiving heartbeat status data, errno=%d.\n", errno);
        // Until the transaction is queued the buffer belongs to this method, which has to free
        // both the bytes and the datum that holds them.
        free(data->dptr);
        delete data;
        status = 0;
        return;
    }
    status = machine->queueLocalTransaction(new HeartbeatStatusLocalTransaction(machine, data));
}

HeartbeatStatusLocalTransaction::HeartbeatStatusLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(SendHeartbeatStatusCmd, machine, data) {}

void HeartbeatStatusLocalTransaction::set_thread_control() { Thread::loseControl(); }

// Locking is kept apart from the work so that each early return of applyLocked still passes the
// unlock.
int HeartbeatStatusLocalTransaction::apply(QvStream& record) {
    // The regions are read under the configuration lock, which comes
    // before the machines' locks.
    const char* label = "virtual void HeartbeatStatusLocalTransaction::do_command()";
    SemaphoreConfig::lockConfigRead(label);
    int applied = applyLocked(record);
    SemaphoreConfig::unlockConfig(label);
    return applied;
}

int HeartbeatStatusLocalTransaction::applyLocked(QvStream& record) {
    const char* label = "virtual void HeartbeatStatusLocalTransaction::do_command()";
    const string& manager = sendingMachine()->getName();
    dprintfx(D_COMMAND, "@@@ Heartbeat status local transaction %s\n", manager.c_str());
    record.routeFlag(routeWord(QV_XactRegMgr, QV_XactResd, SendHeartbeatStatusCmd));
    // Worked out once for the whole report; the configuration lock is held until the last machine
    // is done.
    std::vector<string> managed = RegionManagerInboundTransaction::regionsManagedBy(manager);
    int count = 0;
    if (!record.route(count)) {
        dprintfx(D_ALWAYS,
                 "HeartbeatStatusInboundTransaction: Failed to decode number of machines from regional manager at "
                 "%s.\n",
                 manager.c_str());
        return 0;
    }
    dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine count(%d) from regional manager at %s.\n",
             count, manager.c_str());
    // Machines are applied as they are read, with no rollback: if entry 1 of 3 fails, entry 0
    // keeps its update and entry 2 is not reached. A count of 0 succeeds without touching a
    // machine.
    for (int i = 0; i < count; i++) {
        string name;
        if (!record.route(name)) {
            dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Failed to extract machine name(%d) from buffer.\n",
                     i);
            return 0;
        }
        ResMgrMachine* target = RegionManagerInboundTransaction::managedMachine(
            name, managed, "HeartbeatStatusLocalTransaction", "heartbeat status", manager);
        if (target == nullptr) {
            // The scratch machine absorbs the fields of a refused entry. Without it the next name
            // would be decoded from the middle of this record.
            QvMachine scratch;
            if (!scratch.route(record)) {
                dprintfx(D_ALWAYS,
                         "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager "
                         "%s. Number of machines %d\n",
                         i, manager.c_str(), count);
                return 0;
            }
            continue;
        }
        dprintfx(D_COMMAND, "@@@ Heartbeat status for machine %s\n", peerText(name).c_str());
        target->lockMachine(label);
        if (!target->route(record)) {
            dprintfx(D_ALWAYS,
                     "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager %s. "
                     "Number of machines %d\n",
                     i, manager.c_str(), count);
            target->unlockMachine(label);
            target->rel_ref(label);
            return 0;
        }
        dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine context for %s.\n", peerText(name).c_str());
        // Read after the decoding, so it is the state as updated by the report, and kept in a
        // local because it is needed again once the lock is gone.
        bool down = strcmpx(target->get_startd_state().c_str(), "Down") == 0;
        if (down) target->startd_down();
        target->unlockMachine(label);
        // Announced with the machine's lock released but the reference still held, since target is
        // used until the call returns.
        if (!down) target->announceAdapterUpdate();
        target->rel_ref(label);
    }
    return 1;
}
