// Specification ids of the CkptUpdate block. The progress report of a checkpoint.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarCkptUpdateORIGIN, 60000)
QV_FIELD(QV_VarCkptUpdateStepId, 60001, step_id, QvStringCoding)
QV_FIELD(QV_VarCkptUpdateEvent, 60002, event_value, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateStartTime, 60003, start_time, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateEndTime, 60004, end_time, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateReturnCode, 60005, return_code, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateErrno, 60006, ckpt_errno, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateSecondaryErrno, 60007, secondary_errno, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateErrorCode, 60008, error_code, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateErrorMsg, 60009, error_msg, QvStringCoding)
QV_FIELD(QV_VarCkptUpdateWallClockUsed, 60011, wall_clock_used, QvIntCoding)
QV_FIELD(QV_VarCkptUpdateRemoteParms, 60012, remote_parms, QvOwnedObjectCoding<RemoteCmdParms>)
