// Specification ids of the AttributedSet block. The ids of an attributed set (the set's settings and its items).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarAttributedListORIGIN, 2000)
QV_SPEC(QV_VarAttributedListItems, 2001)
QV_SPEC(QV_VarAttributedListRefreshRoute, 2002)
QV_SPEC(QV_VarAttributedListLocate, 2003)
QV_SPEC(QV_VarAttributedListMAX, 2004)
