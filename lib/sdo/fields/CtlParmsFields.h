// Specification ids of the CtlParms block. The parameters of a control order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarCtlParmsORIGIN, 187000)
QV_FIELD(QV_VarCtlParmsCommandtype, 187001, command_type, QvIntCoding)
QV_FIELD(QV_VarCtlParmsCommandlist, 187002, command_list, QvStringVectorCoding)
