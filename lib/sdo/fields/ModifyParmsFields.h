// Specification ids of the ModifyParms block. A change of queued or running steps.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarModifyParmsORIGIN, 204300)
QV_FIELD(QV_VarModifyParmsOperations, 204301, operations, QvIntVectorCoding)
QV_FIELD(QV_VarModifyParmsValues, 204302, values, QvElementListCoding)
QV_FIELD(QV_VarModifyParmsStepIds, 204303, step_ids, QvStringVectorCoding)
QV_FIELD(QV_VarModifyParmsStrings, 204304, strings, QvStringVectorCoding)
QV_FIELD(QV_VarModifyParmsMessages, 204305, messages, QvStringCoding)
