#include "config/QvRegion.h"

#include "thread/LockTrace.h"

#define QV_FIELDS_CLASS QvRegion
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/RegionFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {
const char* const REGION_LOCK = "region lock";
}

QvRegion::QvRegion() : QvStanza(StanzaRegion), region_lock(1, 0, Semaphore::SEM_DEFAULT), oldest_version(-1) {}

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
    if (oldest_version == -1 || oldest_version > version) oldest_version = version;
    SEM_UNLOCK(region_lock, REGION_LOCK);
}

int QvRegion::decode(QV_Specification id, QvStream& stream) {
    if (id != QV_VarRegionActiveRegionMgr) return QvStanza::decode(id, stream);
    string got;
    if (!QvStringCoding::decode(got, stream)) return 0;
    set_activeRegMgr(got);
    return 1;
}
