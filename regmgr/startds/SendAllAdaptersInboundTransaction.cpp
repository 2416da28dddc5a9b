/*
 * Rebuilds the set of watched adapters for a start daemon's machine. The inbound transaction only
 * receives the record and queues a local transaction, which does the work later. With a record,
 * the local transaction goes through the base class and decodes it into the machine first; without
 * one, it rebuilds from the interfaces the machine already holds. Both ways meet in rebuild(),
 * which works under the machine locks.
 */
#include "SendAllAdaptersInboundTransaction.h"

#include "MachineInterfaces.h"
#include "RegMgrAdapter.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void SendAllAdaptersInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ SendAllAdaptersInboundTransaction\n");
    Machine* sender = machine;
    if (sender == nullptr) {
        status = 0;
        return;
    }
    // The status tells whether the record was received and queued, not how the rebuild ends. The
    // lambda holds its own copy of the machine pointer and so does not depend on this transaction.
    status = LocalTransaction::queueRecord(*stream, sender, [sender](datum* data) {
        return new SendAllAdaptersLocalTransaction(sender, data);
    });
    if (!status)
        dprintfx(D_ALWAYS, "SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                 sender->getName().c_str());
}

void SendAllAdaptersInboundTransaction::set_thread_control() { Thread::loseControl(); }

SendAllAdaptersLocalTransaction::SendAllAdaptersLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(SendAllAdapters, machine, data) {}

void SendAllAdaptersLocalTransaction::set_thread_control() { Thread::loseControl(); }

void SendAllAdaptersLocalTransaction::do_command() {
    if (recordData() != nullptr) {
        LocalTransaction::do_command();
        return;
    }
    status = rebuild(nullptr);
}

int SendAllAdaptersLocalTransaction::apply(QvStream& record) { return rebuild(&record); }

// Returns 0, with the adapter table untouched, if the daemon or a RegMgrMachine is lacking or the
// record cannot be decoded.
int SendAllAdaptersLocalTransaction::rebuild(QvStream* record) {
    const char* label = "virtual void SendAllAdaptersLocalTransaction::do_command()";
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    RegMgrMachine* regionMachine = dynamic_cast<RegMgrMachine*>(sendingMachine());
    if (daemon == nullptr || regionMachine == nullptr) return 0;
    const string& name = regionMachine->getName();
    dprintfx(D_COMMAND, "@@@ SendAllAdaptersLocalTransaction from %s\n", name.c_str());
    SocketFamily f = daemon->socketFamily();
    const bool traced = dprintf_enabled(D_FULLDEBUG);

    // The map reads the own machine's adapters too. A start daemon's
    // machine, then the own one: the order every holder of two keeps.
    QvMachine* me = daemon->getmyQvMachine();
    // When the daemon's own machine is the sender, one lock covers both roles and must not be
    // taken a second time.
    bool own_locked = me != nullptr && me != regionMachine;
    regionMachine->lockMachine(label);
    if (own_locked) me->lockMachine(label);
    auto release = [&] {
        if (own_locked) me->unlockMachine(label);
        regionMachine->unlockMachine(label);
    };

    if (record != nullptr) {
        record->routeFlag(routeWord(QV_XactStartd, QV_XactRegMgr, SendAllAdapters));
        record->decode();
        if (!regionMachine->route(*record)) {
            // The machine keeps the records it had.
            dprintfx(D_ALWAYS, "%s: Error receiving machine context from Startd at %s\n", label, name.c_str());
            release();
            return 0;
        }
    }

    // The old entries go only after a good decode and before the loop adds new ones, so interfaces
    // that have left the list do not linger.
    RegMgrAdapter::removeAllAdaptersOfMachine(regionMachine);
    for (QvAdapter* a : machineInterfaces(*regionMachine)) {
        string address = a->interfaceAddress(f);
        string netmask = a->interfaceNetmask(f);
        if (traced)
            dprintfx(D_JOB,
                     "HB: Received adapter from %s:\n\t name(%s)\n\t address(%s)\n\t netmask (%s)\n\t config "
                     "state(%s)\n",
                     name.c_str(), a->interfaceName().c_str(), address.c_str(), netmask.c_str(),
                     QvAdapter::adapterStatusName(a->adapterConfigStateValue()));
        // Address and netmask must both be valid. An adapter that fails is passed over and the
        // others are still added.
        if (!RegMgrDaemon::isValidAddress(address) || !RegMgrDaemon::isValidAddress(netmask)) {
            if (traced) dprintfx(D_JOB, "HB: Ignoring this adapter due to invalid IPv4 address or netmask\n");
            continue;
        }
        RegMgrAdapter* watched = new RegMgrAdapter(*a, regionMachine, RegMgrClock::now());
        watched->get_ref(label);
        watched->addAdapterToStatusPath();
        // The table's reference keeps it, or this one frees a refused one.
        watched->rel_ref(label);
    }
    dprintfx(D_JOB, "HB: (%s) Set initial machine heartbeat status to UNKNOWN\n", name.c_str());
    regionMachine->setMachineHeartbeatStatusValue(HB_UNKNOWN);
    daemon->generateHeartbeatMap(regionMachine);
    daemon->addRegionMachine(name);
    release();

    // The dumps come after release(), so tracing does not hold up either machine lock.
    if (traced) {
        RegMgrAdapter::dumpAdapterStatusPath();
        daemon->dumpSubnets();
        daemon->dumpRegionMachineNames();
    }
    // This is also the answer when every adapter was ignored: the machine then has no watched
    // adapters but is still on the region list.
    return 1;
}
