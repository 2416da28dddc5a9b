// Specification ids of the AdapterReq block. One adapter requirement of a step.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarAdapterReqORIGIN, 211300)
QV_FIELD(QV_VarAdapterReqName, 211301, _name, QvStringCoding)
QV_FIELD(QV_VarAdapterReqProtocol, 211302, _protocol, QvStringCoding)
QV_FIELD(QV_VarAdapterReqSubsystem, 211303, _subsystem, QvIntCoding)
QV_FIELD(QV_VarAdapterReqSharing, 211304, _sharing, QvIntCoding)
QV_FIELD(QV_VarAdapterReqCommLevel, 211305, _comm_level, QvIntCoding)
QV_FIELD(QV_VarAdapterReqInstances, 211306, _instances, QvIntCoding)
QV_FIELD(QV_VarAdapterReqRcxtBlocks, 211307, _rcxt_blocks, QvIntCoding)
