// Specification ids of the ContextList block. The ids of a context list (its settings and its items).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarContextListORIGIN, 5000)
QV_SPEC(QV_VarContextListItems, 5001)
QV_SPEC(QV_VarContextListRefreshRoute, 5002)
QV_SPEC(QV_VarContextListOwner, 5003)
QV_SPEC(QV_VarContextListLocate, 5004)
QV_SPEC(QV_VarContextListMAX, 5005)
