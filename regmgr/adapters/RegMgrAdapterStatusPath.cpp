// The adapter status table's operations: records in and out, the heartbeat
// reset and a received heartbeat. The subnet counts change with the records
// and their statuses, always under the lock that changes them: the table's
// for write when a record enters or leaves, the record's (inside the
// table's for read) when its status changes.
#include <mutex>
#include <vector>

#include "MachineInterfaces.h"
#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "config/QvAdapterHeartbeat.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/IntervalCount.h"
#include "util/TextFunctions.h"

namespace {

const char* const TABLE_LOCK = "Adapter Status Path";

RegMgrDaemon& daemon() { return *RegMgrDaemon::theRegMgr; }
RegMgrDaemon::AdapterStatusPath& table() { return RegMgrDaemon::theRegMgr->adapterStatusTable(); }
char* tableKey(const string& address) { return const_cast<char*>(address.c_str()); }
bool heartbeatTraced() { return dprintf_enabled(D_FULLDEBUG); }

// Any host can send to the heartbeat port: the unknown senders are logged
// once a minute with their count, so that a flood cannot flood the log.
std::mutex unknown_mtx;  // guards unknown_senders
IntervalCount unknown_senders(60);

}  // namespace

int RegMgrDaemon::adapterIpAddressCompare(void* adapter, void* key) {
    RegMgrAdapter* a = static_cast<RegMgrAdapter*>(adapter);
    SocketFamily f = theRegMgr != nullptr ? theRegMgr->socketFamily() : AfInet;
    return strcmpx(a->interfaceAddress(f).c_str(), static_cast<const char*>(key));
}

bool RegMgrAdapter::addAdapterToStatusPath() {
    const char* label = "bool RegMgrAdapter::addAdapterToStatusPath()";
    SocketFamily f = daemon().socketFamily();
    unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
    bool has_subnet = subnet(f, in);
    setAdapterHeartbeatStatusValue(HB_UNKNOWN);
    string address = interfaceAddress(f);
    bool inserted = false;
    SEM_WRITE_LOCK(table().lock, TABLE_LOCK);
    RegMgrAdapter* there = table().do_find(tableKey(address));
    if (there == nullptr) {
        inserted = table().do_enqueue(this, tableKey(address)) == 1;
        // Counted only once it is in: a record that never entered would
        // stay counted for ever.
        if (inserted && has_subnet) daemon().addInterfaceToSubnet(in, HB_UNKNOWN, f);
    } else {
        dprintfx(D_ALWAYS, "HB: %s: Adapter %s of %s is watched for %s already; it is not added.\n", label,
                 address.c_str(), _machine != nullptr ? _machine->getName().c_str() : "",
                 there->machine() != nullptr ? there->machine()->getName().c_str() : "");
        there->rel_ref(label);
    }
    SEM_UNLOCK(table().lock, TABLE_LOCK);
    if (inserted && heartbeatTraced())
        dprintfx(D_JOB,
                 "HB: %s: %s added to subnet; Config state is %s; Heartbeat status is %s; Enqueuing to adapter "
                 "status path\n",
                 label, address.c_str(), adapterStatusName(adapterConfigStateValue()),
                 heartbeatStatusName(HB_UNKNOWN));
    return inserted;
}

int RegMgrAdapter::removeAdapterFromStatusPath(const char* address, SocketFamily f) {
    const char* label = "static int RegMgrAdapter::removeAdapterFromStatusPath(char*, SocketFamily)";
    char* search = const_cast<char*>(address);
    RegMgrAdapter* a = table().do_find(search);
    if (a == nullptr) return 0;
    unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
    // The caller's write hold keeps every record lock free.
    HeartbeatStatus_t status = a->adapterHeartbeatStatusValue();
    if (a->subnet(f, in)) daemon().removeInterfaceFromSubnet(in, status, f);
    if (heartbeatTraced())
        dprintfx(D_JOB,
                 "HB: %s: %s removed from subnet; Config state is %s; Heartbeat status is %s; Dequeuing from "
                 "adapter status path\n",
                 label, address, adapterStatusName(a->adapterConfigStateValue()), heartbeatStatusName(status));
    a->rel_ref(label);
    if (!table().do_dequeue(search)) {
        dprintfx(D_ALWAYS, "HB: %s: Adapter %s was not found in status tree\n", label, address);
        return 0;
    }
    return 1;
}

void RegMgrAdapter::removeAllAdaptersOfMachine(RegMgrMachine* m) {
    SocketFamily f = daemon().socketFamily();
    std::vector<string> addresses;
    SEM_WRITE_LOCK(table().lock, TABLE_LOCK);
    // Collected first: each removal invalidates a walk's position.
    BT_Path::Levels stack(0, 5);
    for (RegMgrAdapter* a = table().Path.locate_first(stack); a != nullptr; a = table().Path.locate_next(stack))
        if (a->machine() == m) addresses.push_back(a->interfaceAddress(f));
    for (const string& address : addresses) removeAdapterFromStatusPath(address.c_str(), f);
    SEM_UNLOCK(table().lock, TABLE_LOCK);
}

void RegMgrAdapter::resetAllAdaptersHeartbeatStatus() {
    SocketFamily f = daemon().socketFamily();
    SEM_READ_LOCK(table().lock, TABLE_LOCK);
    BT_Path::Levels stack(0, 5);
    for (RegMgrAdapter* a = table().Path.locate_first(stack); a != nullptr; a = table().Path.locate_next(stack)) {
        a->lock->p();
        HeartbeatStatus_t old = a->adapterHeartbeatStatusValue();
        // The count moves with the status, or later changes would be
        // counted from a status the interface is no longer in.
        unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
        if (old != HB_UNKNOWN && a->subnet(f, in)) daemon().interfaceStatusChangeOnSubnet(in, old, HB_UNKNOWN, f);
        a->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
        a->lock->v();
    }
    SEM_UNLOCK(table().lock, TABLE_LOCK);
}

const char* RegMgrAdapter::setAdapterHeartbeatReceived(const char* address, long t, string& machineName) {
    const char* label = "static const char* RegMgrAdapter::setAdapterHeartbeatReceived(char*, long, string&)";
    SocketFamily f = daemon().socketFamily();
    char* search = const_cast<char*>(address);
    SEM_READ_LOCK(table().lock, TABLE_LOCK);
    RegMgrAdapter* a = table().do_find(search);
    if (a == nullptr) {
        SEM_UNLOCK(table().lock, TABLE_LOCK);
        long count = 0;
        bool due;
        {
            std::lock_guard<std::mutex> hold(unknown_mtx);
            due = unknown_senders.note(&count);
        }
        if (due)
            dprintfx(D_ALWAYS, "HB: %s: unknown interface %s at %ld (%ld heartbeats of unknown interfaces since the last line)\n",
                     label, address, t, count);
        return nullptr;
    }
    bool restarted = false;
    a->lock->p();
    machineName = a->machine() != nullptr ? a->machine()->getName() : string();
    a->_lastHeartbeatTime = t;
    a->_missedCount = 0;
    HeartbeatStatus_t old = a->adapterHeartbeatStatusValue();
    if (old != HB_UP) {
        unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
        if (a->subnet(f, in)) daemon().interfaceStatusChangeOnSubnet(in, old, HB_UP, f);
        a->setAdapterHeartbeatStatusValue(HB_UP);
        restarted = true;
    }
    long time = a->_lastHeartbeatTime;
    int missed = a->_missedCount;
    a->lock->v();
    if (heartbeatTraced()) dprintfx(D_JOB, "HB: Updated %s: hb time is %ld, missed count is %d\n", address, time, missed);
    a->rel_ref(label);
    SEM_UNLOCK(table().lock, TABLE_LOCK);

    if (machineName.empty()) {
        dprintfx(D_ALWAYS, "HB: %s: Machine not found for the interface %s\n", label, address);
        return nullptr;
    }
    if (!restarted) return nullptr;
    // The machine's lock only now that the table's is given back.
    Machine* found = Machine::find_machine(machineName.c_str(), 1);
    if (found == nullptr) return nullptr;
    QvMachine* m = dynamic_cast<QvMachine*>(found);
    const char* result = nullptr;
    if (m != nullptr) {
        m->lockMachine(label);
        setInterfacesOfAddress(*m, string(address), f, HB_UP);
        m->setMachineHeartbeatStatusValue(HB_UP);
        m->unlockMachine(label);
        result = machineName.c_str();
    }
    found->rel_ref("find_machine");
    return result;
}
