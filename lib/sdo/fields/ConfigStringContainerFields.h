// Specification ids of the ConfigStringContainer block. Configuration strings of a machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarConfigStringContainerORIGIN, 146000)
QV_SPEC(QV_VarConfigStringContainerVecStatementKey, 146001)
QV_SPEC(QV_VarConfigStringContainerVecStatementValue, 146002)
QV_SPEC(QV_VarConfigStringContainerVecExprKey, 146003)
QV_SPEC(QV_VarConfigStringContainerVecExprValue, 146004)
