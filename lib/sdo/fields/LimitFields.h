// Specification ids of the Limit block. A resource limit: its resource, hard and soft values and labels.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarLimitORIGIN, 184000)
QV_FIELD(QV_VarLimitResource, 184001, resource, QvIntCoding)
QV_FIELD(QV_VarLimitHard, 184002, hard, QvInt64Coding)
QV_FIELD(QV_VarLimitSoft, 184003, soft, QvInt64Coding)
QV_FIELD(QV_VarLimitName, 184004, name, QvStringCoding)
QV_FIELD(QV_VarLimitUnits, 184005, units, QvStringCoding)
