// Specification ids of the Resource block: one consumable resource of a
// machine as the resource manager holds it (its configured value and the
// ALL mark stay with the configuration).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarResourceORIGIN, 206100)
QV_FIELD(QV_VarResourceName, 206101, resource_name, QvStringCoding)
QV_FIELD(QV_VarResourceInitial, 206102, initial_value, QvInt64Coding)
QV_FIELD(QV_VarResourceTotal, 206103, total_amount, QvInt64Coding)
QV_FIELD(QV_VarResourceAvailable, 206104, available_amount, QvInt64Coding)
// QvResource::FROM_STARTD and QvResource::GENERATED.
QV_FIELD(QV_VarResourceMarks, 206105, marks, QvIntCoding)
