// Specification ids of the FairShareHashtable block. The fair-share table as it travels to the central manager.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarFairShareHashtableORIGIN, 108000)
QV_SPEC(QV_VarFairShareHashtableName, 108001)
