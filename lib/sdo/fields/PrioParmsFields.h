// Specification ids of the PrioParms block. The parameters of a priority change.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarPrioParmsORIGIN, 219400)
QV_FIELD(QV_VarPrioParmsPriority, 219401, priority, QvIntCoding)
QV_FIELD(QV_VarPrioParmsStepList, 219402, step_list, QvStringVectorCoding)
QV_FIELD(QV_VarPrioParmsJobList, 219403, job_list, QvStringVectorCoding)
