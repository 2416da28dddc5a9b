// Specification ids of the ReturnData block. The base of the replies to commands and the API.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarReturnDataORIGIN, 185000)
QV_FIELD(QV_VarReturnDataCmdSource, 185001, cmd_source, QvIntCoding)
QV_FIELD(QV_VarReturnDataReturnCode, 185002, return_code, QvIntCoding)
QV_FIELD(QV_VarReturnDataDestHostName, 185003, dest_host_name, QvStringCoding)
QV_FIELD(QV_VarReturnDataSocketPort, 185004, socket_port, QvIntCoding)
QV_FIELD(QV_VarReturnDataType, 185005, data_type, QvIntCoding)
QV_FIELD(QV_VarReturnDataCmd, 185006, cmd, QvIntCoding)
QV_FIELD(QV_VarReturnDataFlags, 185007, flags, QvIntCoding)
QV_FIELD(QV_VarReturnDataTimeStamp, 185008, time_stamp, QvInt64Coding)
QV_FIELD(QV_VarReturnDataMessages, 185009, messages_text, QvStringCoding)
QV_FIELD(QV_VarReturnDataClusterName, 185010, cluster_name, QvStringCoding)
