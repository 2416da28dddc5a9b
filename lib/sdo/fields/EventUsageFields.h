// Specification ids of the EventUsage block. The usage of a step's part on
// one machine at an event of one dispatch (a vacate, a checkpoint).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarEventUsageORIGIN, 193000)
QV_FIELD(QV_VarEventUsageEvent, 193001, _event, QvIntCoding)
QV_FIELD(QV_VarEventUsageName, 193002, _name, QvStringCoding)
QV_FIELD(QV_VarEventUsageTime, 193003, _time, QvTimeCoding)
QV_FIELD(QV_VarEventUsageStarterRusage, 193004, _starter_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarEventUsageStepRusage, 193005, _step_rusage, QvObjectCoding<Rusage>)
