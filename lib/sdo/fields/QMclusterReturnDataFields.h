// Specification ids of the QMclusterReturnData block. The reply to a multicluster query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQMclusterReturnDataORIGIN, 161000)
QV_FIELD(QV_VarQMclusterReturnDataMClusterList, 161001, mcluster_list, QvCountedListCoding<QvMCluster>)
QV_FIELD(QV_VarQMclusterReturnDataGWScheddVersion, 161002, gw_schedd_version, QvStringCoding)
