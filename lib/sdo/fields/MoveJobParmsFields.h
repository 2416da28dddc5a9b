// Specification ids of the MoveJobParms block. The parameters of a job move.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMoveJobParmsORIGIN, 84000)
QV_FIELD(QV_VarMoveJobParmsJobId, 84001, job_id, QvStringCoding)
QV_FIELD(QV_VarMoveJobParmsClusterName, 84002, cluster_name, QvStringCoding)
