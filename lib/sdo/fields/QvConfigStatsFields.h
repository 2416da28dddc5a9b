// Specification ids of the QvConfigStats block. The statistics of the
// master file of the configuration in force.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarConfigStatsORIGIN, 204500)
QV_FIELD(QV_VarConfigStatsMasterFile, 204501, master_file, QvStringCoding)
QV_FIELD(QV_VarConfigStatsMasterDevice, 204502, master_device, QvInt64Coding)
QV_FIELD(QV_VarConfigStatsMasterInode, 204503, master_inode, QvInt64Coding)
QV_FIELD(QV_VarConfigStatsMasterSize, 204504, master_size, QvInt64Coding)
QV_FIELD(QV_VarConfigStatsMasterModifiedSec, 204505, master_modified_sec, QvInt64Coding)
QV_FIELD(QV_VarConfigStatsMasterModifiedNsec, 204506, master_modified_nsec, QvInt64Coding)
