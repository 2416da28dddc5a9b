// Specification ids of the MCluster block. One cluster of the multicluster configuration.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarMClusterORIGIN, 76000)
QV_FIELD(QV_VarClusterFlags, 76011, cluster_flags, QvIntCoding)
