// Specification ids of the NodeMachineUsage block. What a node uses of one machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarNodeMachineUsageORIGIN, 170000)
QV_FIELD(QV_VarNodeMachineUsageCount, 170001, _count, QvIntCoding)
QV_FIELD(QV_VarNodeMachineUsageVirtualIp, 170002, _virtual_ip, QvStringCoding)
QV_FIELD(QV_VarNodeMachineUsageCpuUsages, 170003, _cpu_usages, QvCountedListCoding<CpuUsage>)
