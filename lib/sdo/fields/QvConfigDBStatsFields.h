// Specification ids of the QvConfigDBStats block. The change row of the
// configuration database a configuration was read from.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarConfigDBStatsORIGIN, 204600)
QV_FIELD(QV_VarConfigDBStatsDataSource, 204601, data_source, QvStringCoding)
QV_FIELD(QV_VarConfigDBStatsStamp, 204602, stamp, QvInt64Coding)
QV_FIELD(QV_VarConfigDBStatsChangeTime, 204603, change_time, QvInt64Coding)
