// Specification ids of the ConfigStringContainer block. Configuration strings of a machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarConfigStringContainerORIGIN, 146000)
QV_FIELD(QV_VarConfigStringContainerVecStatementKey, 146001, statement_keys, QvStringVectorCoding)
QV_FIELD(QV_VarConfigStringContainerVecStatementValue, 146002, statement_values, QvStringVectorCoding)
QV_FIELD(QV_VarConfigStringContainerVecExprKey, 146003, expr_keys, QvStringVectorCoding)
QV_FIELD(QV_VarConfigStringContainerVecExprValue, 146004, expr_values, QvStringVectorCoding)
