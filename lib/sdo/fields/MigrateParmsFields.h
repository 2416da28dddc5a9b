// Specification ids of the MigrateParms block. The parameters of a migration order (lines in wire order).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMigrateParmsORIGIN, 155000)
QV_FIELD(QV_VarMigrateParmsStepId, 155001, step_id, QvStringCoding)
QV_FIELD(QV_VarMigrateParmsMigrateType, 155011, migrate_type_value, QvIntCoding)
QV_FIELD(QV_VarMigrateParmsStasisnetJobId, 155002, stasisnet_job_id, QvStringCoding)
QV_FIELD(QV_VarMigrateParmsPort, 155003, port, QvIntCoding)
QV_FIELD(QV_VarMigrateParmsWaitOption, 155004, wait_option, QvIntCoding)
QV_FIELD(QV_VarMigrateParmsMessageOption, 155005, message_option, QvIntCoding)
QV_FIELD(QV_VarMigrateParmsFromList, 155006, from_list, QvStringVectorCoding)
QV_FIELD(QV_VarMigrateParmsToList, 155007, to_list, QvStringVectorCoding)
QV_FIELD(QV_VarMigrateParmsReservationId, 155008, reservation_id, QvStringCoding)
QV_FIELD(QV_VarMigrateParmsCredential, 155009, credential_ref, QvObjectCoding<CmdParmsCredential>)
QV_FIELD(QV_VarMigrateParmsCpuUsages, 155010, cpu_usages, QvCountedListCoding<CmdParmsCpuUsage>)
// 155011 (migrate type) and 155012 are assigned here (no peer fixes these
// numbers); never reused. 155012 is reserved for the command host, which is
// not read from a peer: the receiving transaction takes it from the
// connection, so no sender picks where the updates go.
QV_SPEC(QV_VarMigrateParmsCommandHost, 155012)
