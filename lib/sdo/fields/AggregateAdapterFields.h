// Specification ids of the AggregateAdapter block: the member adapters an
// aggregate adapter manages (its other fields are the Adapter block's).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarAggregateAdapterORIGIN, 199000)
QV_FIELD(QV_VarAggregateAdapterMembers, 199001, members, QvCountedListCoding<QvAdapter>)
