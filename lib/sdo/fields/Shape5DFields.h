// Specification ids of the Shape5D block. The shape of a supercomputer block.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarShape5DORIGIN, 204400)
QV_FIELD(QV_VarShape5DSizes, 204401, _sizes, QvIntVectorCoding)
QV_FIELD(QV_VarShape5DConnectivity, 204402, _connectivity, QvIntVectorCoding)
