// Specification ids of the JobKeySet block. A range of job keys given to a job-queue daemon.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobKeySetORIGIN, 150000)
QV_SPEC(QV_VarJobKeySet_name, 150001)
QV_SPEC(QV_VarJobKeySet_job_key_range_start, 150002)
