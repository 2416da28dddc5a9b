// Specification ids of the HierarchicalData block. What every hierarchical message carries: the machines it failed on.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHierarchicalDataORIGIN, 181000)
QV_FIELD(QV_VarHierarchicalDataErrorMachines, 181001, error_machines, QvStringVectorCoding)
QV_FIELD(QV_VarHierarchicalDataErrorCodes, 181002, error_codes, QvIntVectorCoding)
