// Specification ids of the QclassReturnData block. The reply to a class query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQclassReturnDataORIGIN, 95000)
QV_FIELD(QV_VarQclassReturnDataClassNames, 95001, class_names, QvStringVectorCoding)
QV_FIELD(QV_VarQclassReturnDataMaxSlots, 95002, maximum_slots, QvIntVectorCoding)
QV_FIELD(QV_VarQclassReturnDataFreeSlots, 95003, free_slots, QvIntVectorCoding)
QV_FIELD(QV_VarQclassReturnDataConstraints, 95004, class_constraints, QvIntVectorCoding)
QV_FIELD(QV_VarQclassReturnDataConfigClassNames, 95005, config_class_names, QvStringVectorCoding)
QV_FIELD(QV_VarQclassReturnDataConfigClassRecords, 95006, config_class_records, QvCountedListCoding<QvClass>)
