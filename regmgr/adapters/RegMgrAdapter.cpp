/*
 * Makes the region manager's own copy of a reported adapter, traces its reference counts by
 * address and computes its subnet. Address lookups for the traces use the daemon's socket family.
 */
#include "RegMgrAdapter.h"

#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "config/QvAdapterHeartbeat.h"
#include "util/Dprintf.h"

namespace {
SocketFamily heartbeatFamily() {
    // Records can be counted and traced without a daemon object; the family is then AfInet.
    return RegMgrDaemon::theRegMgr != nullptr ? RegMgrDaemon::theRegMgr->socketFamily() : AfInet;
}
}  // namespace

RegMgrAdapter::RegMgrAdapter(const QvAdapter& reported, RegMgrMachine* machine, long created)
    : lock(new Semaphore(1, 0, 0)), _lastHeartbeatTime(created), _machine(machine) {
    copyReportedValues(reported);
}

RegMgrAdapter::~RegMgrAdapter() { delete lock; }

int RegMgrAdapter::get_ref(const char* label) {
    int count = QvAdapter::get_ref(label);
    dprintfx(D_REFCOUNT, "+REF(RegMgrAdapter): %s: count incremented to %d, label %s.\n",
             interfaceAddress(heartbeatFamily()).c_str(), count, label != nullptr ? label : "NULL");
    return count;
}

int RegMgrAdapter::rel_ref(const char* label) {
    // The record may be gone once its count is released.
    string address = interfaceAddress(heartbeatFamily());
    int count = QvAdapter::rel_ref(label);
    dprintfx(D_REFCOUNT, "-REF(RegMgrAdapter): %s: count decremented to %d, label %s.\n", address.c_str(), count,
             label != nullptr ? label : "NULL");
    return count;
}

bool RegMgrAdapter::subnet(SocketFamily f, unsigned char out[QvAdapterHeartbeat::SUBNET_BYTES]) const {
    // Only a positive result counts as a computed subnet; on false the caller must not use out.
    return QvAdapterHeartbeat::getSubnet(interfaceAddress(f).c_str(), interfaceNetmask(f).c_str(), out, f) > 0;
}
