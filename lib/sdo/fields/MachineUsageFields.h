// Specification ids of the MachineUsage block. A step's usage of one
// machine: one DispatchUsage per time the step was dispatched there.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarMachineUsageORIGIN, 194000)
QV_FIELD(QV_VarMachineUsageName, 194001, _name, QvStringCoding)
QV_FIELD(QV_VarMachineUsageDispatchUsages, 194002, _dispatch_usages, QvCountedListCoding<DispatchUsage>)
