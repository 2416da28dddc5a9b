// Specification ids of the QmachinegroupReturnData block. The reply to a machine group query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQmachinegroupReturnDataORIGIN, 152000)
QV_FIELD(QV_VarQmachinegroupReturnDataMachineGroupList, 152001, machine_group_list, QvCountedListCoding<QvMachineGroup>)
