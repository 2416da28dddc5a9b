// Specification ids of the HFIAdapter block: the collective groups an HFI
// adapter offers (its other fields are the SwitchAdapter block's).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHFIAdapterORIGIN, 215200)
QV_FIELD(QV_VarHFIAdapterCollectiveGroups, 215201, collective_groups, QvIntCoding)
