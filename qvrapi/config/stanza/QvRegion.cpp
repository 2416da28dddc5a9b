/*
 * Adds run-time state to a region's stanza: the active region manager, the oldest manager version
 * and heartbeat values that override the configured ones. region_lock guards this state, and the
 * accessors copy values in or out while holding it. heartbeat_set tells whether the override
 * applies, and then both heartbeat values count. The override travels to peers through encode and
 * decode, and it passes to the new region object on a reread through carryRunTimeValues.
 */
#include "config/QvRegion.h"

#include "thread/LockTrace.h"

#define QV_FIELDS_CLASS QvRegion
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/RegionFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {
const char* const REGION_LOCK = "region lock";
}

// An oldest_version of -1 means that no version has been reported yet.
QvRegion::QvRegion() : QvStanza(StanzaRegion), region_lock(1, 0, Semaphore::SEM_DEFAULT), oldest_version(-1) {}

// Copies into the caller's string, so no reference to the guarded name outlives the lock.
string& QvRegion::get_name(string& out) {
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    out = name;
    SEM_UNLOCK(region_lock, REGION_LOCK);
    return out;
}

string& QvRegion::get_activeRegMgr(string& out) {
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    out = active_region_mgr;
    SEM_UNLOCK(region_lock, REGION_LOCK);
    return out;
}

void QvRegion::set_activeRegMgr(const string& host) {
    SEM_WRITE_LOCK(region_lock, REGION_LOCK);
    active_region_mgr = host;
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

std::vector<string> QvRegion::get_region_mgr_list() { return list("REGION_MGR_LIST"); }

int QvRegion::oldestRegMgrVersion() {
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    int version = oldest_version;
    SEM_UNLOCK(region_lock, REGION_LOCK);
    return version;
}

void QvRegion::oldestRegMgrVersion(int version) {
    SEM_WRITE_LOCK(region_lock, REGION_LOCK);
    // Keeps the minimum: reports of 5, 7 and 3 leave 5, 5 and 3.
    if (oldest_version == -1 || oldest_version > version) oldest_version = version;
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

int QvRegion::adapterHeartbeatInterval() {
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    // Until an override is set, the value comes from the stanza's own setting.
    int v = heartbeat_set ? heartbeat_interval : integer("ADAPTER_HEARTBEAT_INTERVAL");
    SEM_UNLOCK(region_lock, REGION_LOCK);
    return v;
}

int QvRegion::adapterHeartbeatRetries() {
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    int v = heartbeat_set ? heartbeat_retries : integer("ADAPTER_HEARTBEAT_RETRIES");
    SEM_UNLOCK(region_lock, REGION_LOCK);
    return v;
}

void QvRegion::adapterHeartbeatInterval(int v) {
    SEM_WRITE_LOCK(region_lock, REGION_LOCK);
    // The flag covers both values, so the first override must also fill in the other one. With 4
    // retries configured, setting the interval to 10 gives 10 and 4; without this line the retries
    // getter would return a value nobody had set.
    if (!heartbeat_set) heartbeat_retries = integer("ADAPTER_HEARTBEAT_RETRIES");
    heartbeat_set = true;
    heartbeat_interval = v;
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

void QvRegion::adapterHeartbeatRetries(int v) {
    SEM_WRITE_LOCK(region_lock, REGION_LOCK);
    // The mirror case: the configured interval is kept when only the retries are overridden.
    if (!heartbeat_set) heartbeat_interval = integer("ADAPTER_HEARTBEAT_INTERVAL");
    heartbeat_set = true;
    heartbeat_retries = v;
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

// Copies under the old region's lock and stores under this one's, so the two are never held
// together.
void QvRegion::carryRunTimeValues(QvRegion& from) {
    SEM_READ_LOCK(from.region_lock, REGION_LOCK);
    string active = from.active_region_mgr;
    bool set = from.heartbeat_set;
    int interval = from.heartbeat_interval, retries = from.heartbeat_retries;
    SEM_UNLOCK(from.region_lock, REGION_LOCK);
    SEM_WRITE_LOCK(region_lock, REGION_LOCK);
    active_region_mgr = active;
    // Without an override in the old region, the newly read stanza settings stay in effect.
    if (set) {
        heartbeat_set = true;
        heartbeat_interval = interval;
        heartbeat_retries = retries;
    }
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

int QvRegion::encode(QvStream& stream) {
    // The base stanza goes first; if that fails, nothing more is sent.
    if (!QvStanza::encode(stream)) return 0;
    SEM_READ_LOCK(region_lock, REGION_LOCK);
    bool set = heartbeat_set;
    int interval = heartbeat_interval, retries = heartbeat_retries;
    SEM_UNLOCK(region_lock, REGION_LOCK);
    // Without an override the heartbeat fields are left out, which still counts as success.
    if (!set) return 1;
    int interval_id = QV_VarRegionAdapterHeartbeatInterval, retries_id = QV_VarRegionAdapterHeartbeatRetries;
    return stream.route(interval_id) && qv_put_int(stream, interval) && stream.route(retries_id) &&
           qv_put_int(stream, retries);
}

int QvRegion::decode(QV_Specification id, QvStream& stream) {
    if (id == QV_VarRegionAdapterHeartbeatInterval || id == QV_VarRegionAdapterHeartbeatRetries) {
        int value = 0;
        // Decoded into a local first, so a failed read leaves the region unchanged.
        if (!QvIntCoding::decode(value, stream)) return 0;
        // Going through the setters also turns on heartbeat_set here. If only one of the two
        // arrives, the other comes from this side's stanza.
        if (id == QV_VarRegionAdapterHeartbeatInterval) adapterHeartbeatInterval(value);
        else adapterHeartbeatRetries(value);
        return 1;
    }
    if (id != QV_VarRegionActiveRegionMgr) return QvStanza::decode(id, stream);
    string got;
    if (!QvStringCoding::decode(got, stream)) return 0;
    set_activeRegMgr(got);
    return 1;
}
