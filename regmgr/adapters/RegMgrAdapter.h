// One watched interface of a start daemon's machine: the region manager's
// own copy of a reported adapter, with the time of its last heartbeat and
// the heartbeats missed since, kept in the daemon's adapter status table
// under its address text. Counted: the table holds one reference on each
// record it contains (taken on insertion, dropped on removal); a record
// lives until its last holder lets go. Its own `lock` guards the heartbeat
// time, the missed count and the heartbeat status; it is taken only while
// the table lock is held.
//
// The table operations below are the only ways in and out of the table.
// Lock order: a machine's lock, then the table lock, then a record's lock,
// then the subnet trackers' lock. No operation takes a machine's lock while
// it holds the table lock.
#ifndef QV_REGMGR_REG_MGR_ADAPTER_H
#define QV_REGMGR_REG_MGR_ADAPTER_H

#include "config/QvAdapter.h"
#include "fwork/SocketFamily.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class RegMgrMachine;

class RegMgrAdapter : public QvAdapter {
public:
    // A copy of `reported` of `machine` (the registry's: it outlives the
    // record), last heard of at `created`, nothing missed.
    RegMgrAdapter(const QvAdapter& reported, RegMgrMachine* machine, long created);
    ~RegMgrAdapter() override;
    const char* type_name() const override { return "RegMgrAdapter"; }

    // Counted references, traced under D_REFCOUNT with the address.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    Semaphore* lock;  // owned; guards the three values below

    void setLastHeartbeatTime(long t) { _lastHeartbeatTime = t; }
    long lastHeartbeatTime() const { return _lastHeartbeatTime; }
    void resetMissedCount() { _missedCount = 0; }
    void countMissedHeartbeat() { _missedCount++; }
    int getMissedCount() const { return _missedCount; }
    RegMgrMachine* machine() const { return _machine; }

    // ---- the adapter status table ----
    // Enters the record as HB_UNKNOWN and counts it in its subnet; false,
    // and nothing changed or counted, when its address is in the table
    // already.
    bool addAdapterToStatusPath();
    // The record of `address` out of the table, uncounted from its subnet
    // under its status: 1, or 0 when there is none. The caller holds the
    // table lock for write.
    static int removeAdapterFromStatusPath(const char* address, SocketFamily f);
    // Every record of `m` out of the table (the caller may hold `m`'s lock).
    static void removeAllAdaptersOfMachine(RegMgrMachine* m);
    // Every record back to HB_UNKNOWN, its count moved along in its subnet.
    static void resetAllAdaptersHeartbeatStatus();
    // A heartbeat from `address` at `t`: the record's time renewed and its
    // misses forgotten. When it was not HB_UP it becomes so, and so do the
    // adapters of that address in its machine's record and the machine:
    // the machine's name is returned then; null in every other case.
    // `machineName` gets the record's machine name whenever it is found.
    static const char* setAdapterHeartbeatReceived(const char* address, long t, string& machineName);
    // The table under D_JOB ("HB:dump:" lines).
    static void dumpAdapterStatusPath();

    // The subnet of the record's address and netmask in `f`; false when it
    // cannot be computed.
    bool subnet(SocketFamily f, unsigned char out[16]) const;

private:
    long _lastHeartbeatTime;
    int _missedCount = 0;
    RegMgrMachine* _machine;  // not owned
};

#endif
