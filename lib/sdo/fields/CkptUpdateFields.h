// Specification ids of the CkptUpdate block. The progress report of a checkpoint.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarCkptUpdateORIGIN, 60000)
QV_SPEC(QV_VarCkptUpdateStepId, 60001)
QV_SPEC(QV_VarCkptUpdateEvent, 60002)
QV_SPEC(QV_VarCkptUpdateStartTime, 60003)
QV_SPEC(QV_VarCkptUpdateEndTime, 60004)
QV_SPEC(QV_VarCkptUpdateReturnCode, 60005)
QV_SPEC(QV_VarCkptUpdateErrno, 60006)
QV_SPEC(QV_VarCkptUpdateSecondaryErrno, 60007)
QV_SPEC(QV_VarCkptUpdateErrorCode, 60008)
QV_SPEC(QV_VarCkptUpdateErrorMsg, 60009)
QV_SPEC(QV_VarCkptUpdateWallClockUsed, 60011)
QV_SPEC(QV_VarCkptUpdateRemoteParms, 60012)
