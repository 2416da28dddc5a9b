// Specification ids of the Rusage block. The resource usage of a process or a step.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarRusageORIGIN, 168000)
QV_FIELD(QV_VarRusageUsage, 168001, _usage, QvRusage64Coding)
QV_FIELD(QV_VarRusageValue, 168002, _value, QvIntCoding)
