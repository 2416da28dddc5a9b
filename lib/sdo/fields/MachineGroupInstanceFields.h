// Specification ids of the MachineGroupInstance block. A machine's instance of its machine group.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarMachineGroupInstanceORIGIN, 157000)
QV_FIELD(QV_VarMachineGroupInstanceSwapSpace, 157001, swap_space, QvLongCoding)
// The hardware the machines of an instance share.
QV_FIELD(QV_VarMachineGroupInstanceCpus, 157002, cpus, QvIntCoding)
QV_FIELD(QV_VarMachineGroupInstanceRealMemory, 157003, real_memory, QvLongCoding)
