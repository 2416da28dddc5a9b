// Specification ids of the CkptReturnData block. A checkpoint's result
// returned to the cluster that ordered it: after the ReturnData fields,
// the update it returns.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarCkptReturnDataORIGIN, 242000)
QV_FIELD(QV_VarCkptReturnDataCkptUpdate, 242001, ckpt_update, QvCountedRefCoding<CkptUpdateData>)
