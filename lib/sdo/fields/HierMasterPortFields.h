// Specification ids of the HierMasterPort block. The master task's port sent down the machine hierarchy.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHierMasterPortORIGIN, 183000)
QV_FIELD(QV_VarHierMasterPortStepId, 183001, step_id, QvStringCoding)
QV_FIELD(QV_VarHierMasterPortPort, 183002, port, QvIntCoding)
QV_FIELD(QV_VarHierMasterPortMasterHost, 183003, master_host, QvStringCoding)
