// Specification ids of the QclassReturnData block. The reply to a class query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQclassReturnDataORIGIN, 95000)
QV_SPEC(QV_VarQclassReturnDataClassNames, 95001)
QV_SPEC(QV_VarQclassReturnDataMaxSlots, 95002)
QV_SPEC(QV_VarQclassReturnDataFreeSlots, 95003)
QV_SPEC(QV_VarQclassReturnDataConstraints, 95004)
QV_SPEC(QV_VarQclassReturnDataConfigClassNames, 95005)
QV_SPEC(QV_VarQclassReturnDataConfigClassRecords, 95006)
