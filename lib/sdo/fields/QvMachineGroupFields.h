// Specification ids of the QvMachineGroup block. A machine group's summary.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQvMachineGroupORIGIN, 201000)
QV_FIELD(QV_VarMachineGroupMemberTotal, 201001, member_total, QvIntCoding)
// The member machines' data, sent with the group only on the start daemon
// information (228); coded by QvMachineGroup itself (encode, decode).
QV_SPEC(QV_VarMachineGroupMachines, 205001)
