// Specification ids of the ClusterFile block. One file of a job's cluster
// input or output list.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarClusterFileORIGIN, 215300)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarClusterFileLocalName, 215301, _local_filename, QvStringCoding)
QV_FIELD(QV_VarClusterFileRemoteName, 215302, _remote_filename, QvStringCoding)
QV_FIELD(QV_VarClusterFileResolvedRemoteName, 215303, _resolved_remote_filename, QvStringCoding)
