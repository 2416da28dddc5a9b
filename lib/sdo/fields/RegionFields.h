// Specification ids of the Region block. A region of a large cluster.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarRegionORIGIN, 158000)
QV_FIELD(QV_VarRegionActiveRegionMgr, 158001, active_region_mgr, QvStringCoding)
// The adapter heartbeat interval and retries a region manager's notice
// stored, written only once one did (the stanza's values travel with it).
QV_SPEC(QV_VarRegionAdapterHeartbeatInterval, 158002)
QV_SPEC(QV_VarRegionAdapterHeartbeatRetries, 158003)
