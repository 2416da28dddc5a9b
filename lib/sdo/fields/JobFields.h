// Specification ids of the Job block. A submitted job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobORIGIN, 22000)
QV_SPEC(QV_VarJobClusterInfo, 22019)
QV_SPEC(QV_VarJobClusterInput, 22020)
QV_SPEC(QV_VarJobClusterOutput, 22021)
QV_SPEC(QV_VarJobScheddFlags, 22022)
QV_SPEC(QV_VarJobMoveSpoolStepCount, 22024)
