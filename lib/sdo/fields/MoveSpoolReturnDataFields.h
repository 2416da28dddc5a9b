// Specification ids of the MoveSpoolReturnData block. The reply for one job of a spool move.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMoveSpoolReturnDataORIGIN, 110000)
QV_FIELD(QV_VarMoveSpoolReturnDataJobId, 110001, job_id, QvStringCoding)
QV_FIELD(QV_VarMoveSpoolReturnDataDeleteJob, 110002, delete_job, QvIntCoding)
