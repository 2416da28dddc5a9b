// Specification ids of the CmdParms block. The base of the command and API parameter records.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarCmdParmsORIGIN, 3000)
QV_FIELD(QV_VarCmdParmsCmd, 3001, cmd, QvIntCoding)
QV_FIELD(QV_VarCmdParmsUserId, 3002, user_id, QvIntCoding)
QV_FIELD(QV_VarCmdParmsEncryptionData, 3005, encryption_data, QvUIntVectorCoding)
QV_FIELD(QV_VarCmdParmsUserName, 3006, user_name, QvStringCoding)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarCmdParmsCmdType, 3003, cmd_type, QvIntCoding)
