// Specification ids of the QclusterReturnData block. The reply to a cluster query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQclusterReturnDataORIGIN, 159000)
QV_FIELD(QV_VarQclusterReturnDataClusterList, 159001, cluster_list, QvCountedListCoding<QvCluster>)
