// Specification ids of the HxMachine block. A supercomputer machine of the
// supercomputer data query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHxMachineORIGIN, 240000)
QV_FIELD(QV_VarHxMachineName, 240001, name, QvStringCoding)
