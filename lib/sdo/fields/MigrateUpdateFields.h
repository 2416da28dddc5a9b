// Specification ids of the MigrateUpdate block. The progress report of a migration.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMigrateUpdateORIGIN, 156000)
QV_FIELD(QV_VarMigrateUpdateStepId, 156001, step_id, QvStringCoding)
QV_FIELD(QV_VarMigrateUpdateEvent, 156002, event_value, QvIntCoding)
QV_FIELD(QV_VarMigrateUpdateStartTime, 156003, start_time, QvIntCoding)
QV_FIELD(QV_VarMigrateUpdateEndTime, 156004, end_time, QvIntCoding)
QV_FIELD(QV_VarMigrateUpdateMigrateStatus, 156005, migrate_status, QvIntVectorCoding)
QV_FIELD(QV_VarMigrateUpdateReturnCode, 156006, return_code, QvIntCoding)
QV_FIELD(QV_VarMigrateUpdateToList, 156007, to_list, QvStringVectorCoding)
QV_FIELD(QV_VarMigrateUpdateMessage, 156008, message, QvStringCoding)
QV_FIELD(QV_VarMigrateUpdateWallClockUsed, 156009, wall_clock_used, QvIntCoding)
QV_FIELD(QV_VarMigrateUpdateStasisnetJobId, 156010, stasisnet_job_id, QvStringCoding)
QV_FIELD(QV_VarMigrateUpdateSendingProcess, 156011, sending_process, QvIntCoding)
