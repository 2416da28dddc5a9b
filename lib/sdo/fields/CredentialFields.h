// Specification ids of the Credential block. Who a job runs as.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarCredentialORIGIN, 190000)
QV_FIELD(QV_VarCredentialUserName, 190001, _user_name, QvStringCoding)
QV_FIELD(QV_VarCredentialUid, 190002, _uid, QvIntCoding)
QV_FIELD(QV_VarCredentialGid, 190003, _gid, QvIntCoding)
QV_FIELD(QV_VarCredentialGroupName, 190004, _group_name, QvStringCoding)
QV_FIELD(QV_VarCredentialFlags, 190005, _flags, QvIntCoding)
