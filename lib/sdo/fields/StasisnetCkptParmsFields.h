// Specification ids of the StasisnetCkptParms block. The checkpoint parameters of the checkpoint/restart product.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarStasisnetCkptParmsORIGIN, 114000)
QV_FIELD(QV_VarStasisnetCkptParmsStasisnetJobID, 114001, stasisnet_job_id, QvStringCoding)
QV_FIELD(QV_VarStasisnetCkptParmsCkptDir, 114002, ckpt_dir, QvStringCoding)
QV_FIELD(QV_VarStasisnetCkptParmsCredential, 114003, credential_ref, QvObjectCoding<CmdParmsCredential>)
QV_FIELD(QV_VarStasisnetCkptParmsSoftLimitExceeded, 114004, soft_limit_exceeded, QvIntCoding)
QV_FIELD(QV_VarStasisnetCkptParmsCkptTimeLimit, 114005, stsn_ckpt_time_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStasisnetCkptParmsScheddHostName, 114006, schedd_host, QvStringCoding)
