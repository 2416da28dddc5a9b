// Specification ids of the HoldParms block. The parameters of a hold or a release.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHoldParmsORIGIN, 197000)
QV_FIELD(QV_VarHoldParmsHoldType, 197001, hold_type, QvIntCoding)
QV_FIELD(QV_VarHoldParmsUserList, 197002, user_list, QvStringVectorCoding)
QV_FIELD(QV_VarHoldParmsHostList, 197003, host_list, QvStringVectorCoding)
QV_FIELD(QV_VarHoldParmsStepList, 197004, step_list, QvStringVectorCoding)
QV_FIELD(QV_VarHoldParmsJobList, 197005, job_list, QvStringVectorCoding)
QV_FIELD(QV_VarHoldParmsMessage, 197006, message, QvStringCoding)
QV_FIELD(QV_VarHoldParmsSendTime, 197007, send_time, QvTimeCoding)
