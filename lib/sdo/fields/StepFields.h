// Specification ids of the Step block. One step of a job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarStepORIGIN, 40000)
QV_SPEC(QV_VarStepCkptCmdMachine, 40059)
QV_SPEC(QV_VarStepCkptCmdPort, 40060)
QV_SPEC(QV_VarStepCkptCmdType, 40061)
QV_SPEC(QV_VarStepStasisnetJobID, 40103)
QV_SPEC(QV_VarStepStasisnetZorHostname, 40104)
QV_SPEC(QV_VarStepScaleAcrossClusterList, 40120)
QV_SPEC(QV_VarStepClusters, 40121)
QV_SPEC(QV_VarStepAssignedNodes, 40123)
QV_SPEC(QV_VarStepAssignedTasks, 40124)
QV_SPEC(QV_VarStepScaleAcrossClusterAttributes, 40126)
QV_SPEC(QV_VarStepMigrationNodes, 40164)
QV_SPEC(QV_VarStepMigrateFromHosts, 40165)
QV_SPEC(QV_VarStepMigrateToHosts, 40166)
QV_SPEC(QV_VarStepMigrateReservationId, 40167)
QV_SPEC(QV_VarStepMigrateMessageOption, 40168)
QV_SPEC(QV_VarStepMigrateCmdMachine, 40169)
QV_SPEC(QV_VarStepMigrateCmdPort, 40170)
QV_SPEC(QV_VarStepMigrateMessages, 40171)
QV_SPEC(QV_VarStepMigrateStsnState, 40172)
QV_SPEC(QV_VarStepMigrateReturnCode, 40173)
QV_SPEC(QV_VarStepMigrateStatus, 40174)
