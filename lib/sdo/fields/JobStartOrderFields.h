// Specification ids of the JobStartOrder block. A hierarchical start order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobStartOrderORIGIN, 111000)
QV_FIELD(QV_VarJobStartOrderJob, 111001, job_ref, QvObjectCoding<JobStartOrderJob>)
QV_FIELD(QV_VarJobStartOrderStepId, 111002, step_id, QvStringCoding)
QV_FIELD(QV_VarJobStartOrderFailedMachine, 111003, failed_machine, QvStringCoding)
// The scale-across maps are written by the daemon's own encode.
QV_SPEC(QV_VarJobStartOrderJobMap, 111004)
QV_SPEC(QV_VarJobStartOrderCredMap, 111005)
QV_FIELD(QV_VarOldestQvVersion, 111006, oldest_qv_version, QvIntCoding)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarJobStartOrderJobBuffer, 111007, job_buffer, QvStringCoding)
