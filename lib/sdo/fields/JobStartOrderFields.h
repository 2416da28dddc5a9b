// Specification ids of the JobStartOrder block. A hierarchical start order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobStartOrderORIGIN, 111000)
QV_SPEC(QV_VarJobStartOrderJob, 111001)
QV_SPEC(QV_VarJobStartOrderStepId, 111002)
QV_SPEC(QV_VarJobStartOrderFailedMachine, 111003)
QV_SPEC(QV_VarJobStartOrderJobMap, 111004)
QV_SPEC(QV_VarJobStartOrderCredMap, 111005)
QV_SPEC(QV_VarOldestQvVersion, 111006)
