// Specification ids of the CancelParms block. The parameters of a cancel.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarCancelParmsORIGIN, 219300)
QV_FIELD(QV_VarCancelParmsUserList, 219301, user_list, QvStringVectorCoding)
QV_FIELD(QV_VarCancelParmsHostList, 219302, host_list, QvStringVectorCoding)
QV_FIELD(QV_VarCancelParmsStepList, 219303, step_list, QvStringVectorCoding)
QV_FIELD(QV_VarCancelParmsJobList, 219304, job_list, QvStringVectorCoding)
