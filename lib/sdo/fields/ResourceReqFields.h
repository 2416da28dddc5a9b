// Specification ids of the ResourceReq block. One consumable-resource requirement of a task or a node.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarResourceReqORIGIN, 204100)
QV_FIELD(QV_VarResourceReqName, 204101, _name, QvStringCoding)
// One amount per multiprogramming level, and the level in use.
QV_FIELD(QV_VarResourceReqAmounts, 204102, _amounts, QvInt64VectorCoding)
QV_FIELD(QV_VarResourceReqMplId, 204103, _mpl_id, QvIntCoding)
