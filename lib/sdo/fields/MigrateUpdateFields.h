// Specification ids of the MigrateUpdate block. The progress report of a migration.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMigrateUpdateORIGIN, 156000)
QV_SPEC(QV_VarMigrateUpdateStepId, 156001)
QV_SPEC(QV_VarMigrateUpdateEvent, 156002)
QV_SPEC(QV_VarMigrateUpdateStartTime, 156003)
QV_SPEC(QV_VarMigrateUpdateEndTime, 156004)
QV_SPEC(QV_VarMigrateUpdateMigrateStatus, 156005)
QV_SPEC(QV_VarMigrateUpdateReturnCode, 156006)
QV_SPEC(QV_VarMigrateUpdateToList, 156007)
QV_SPEC(QV_VarMigrateUpdateMessage, 156008)
QV_SPEC(QV_VarMigrateUpdateWallClockUsed, 156009)
QV_SPEC(QV_VarMigrateUpdateStasisnetJobId, 156010)
QV_SPEC(QV_VarMigrateUpdateSendingProcess, 156011)
