// Specification ids of the StasisnetCkptParms block. The checkpoint parameters of the checkpoint/restart product.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarStasisnetCkptParmsORIGIN, 114000)
QV_SPEC(QV_VarStasisnetCkptParmsStasisnetJobID, 114001)
QV_SPEC(QV_VarStasisnetCkptParmsCkptDir, 114002)
QV_SPEC(QV_VarStasisnetCkptParmsCredential, 114003)
QV_SPEC(QV_VarStasisnetCkptParmsSoftLimitExceeded, 114004)
QV_SPEC(QV_VarStasisnetCkptParmsCkptTimeLimit, 114005)
QV_SPEC(QV_VarStasisnetCkptParmsScheddHostName, 114006)
