// Specification ids of the MigrateParms block. The parameters of a migration order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMigrateParmsORIGIN, 155000)
QV_SPEC(QV_VarMigrateParmsStepId, 155001)
QV_SPEC(QV_VarMigrateParmsStasisnetJobId, 155002)
QV_SPEC(QV_VarMigrateParmsPort, 155003)
QV_SPEC(QV_VarMigrateParmsWaitOption, 155004)
QV_SPEC(QV_VarMigrateParmsMessageOption, 155005)
QV_SPEC(QV_VarMigrateParmsFromList, 155006)
QV_SPEC(QV_VarMigrateParmsToList, 155007)
QV_SPEC(QV_VarMigrateParmsReservationId, 155008)
QV_SPEC(QV_VarMigrateParmsCredential, 155009)
QV_SPEC(QV_VarMigrateParmsCpuUsages, 155010)
