// Specification ids of the QmachineReturnData block. The reply to a machine query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQmachineReturnDataORIGIN, 160000)
QV_FIELD(QV_VarQmachineReturnDataMachineList, 160001, machine_list, MachineRouterCoding)
QV_FIELD(QV_VarQmachineReturnDataMachineGroupList, 160002, machine_group_list, QvCountedListCoding<QvMachineGroup>)
