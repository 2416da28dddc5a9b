// Specification ids of the CkptParms block. The parameters of a checkpoint order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarCkptParmsORIGIN, 59000)
QV_FIELD(QV_VarCkptParmsStepId, 59001, step_id, QvStringCoding)
QV_FIELD(QV_VarCkptParmsPort, 59002, port, QvIntCoding)
QV_FIELD(QV_VarCkptParmsAdminCmd, 59003, admin_cmd, QvIntCoding)
QV_FIELD(QV_VarCkptParmsCkptTimeLimit, 59004, ckpt_time_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarCkptParmsCkptType, 59005, ckpt_type_value, QvIntCoding)
QV_FIELD(QV_VarCkptParmsWaitOption, 59006, wait_option_value, QvIntCoding)
// Assigned here (no peer fixes these numbers); never reused. Reserved for
// the requester host, which is not read from a peer: the receiving
// transaction takes it from the connection, so no sender picks where the
// result goes.
QV_SPEC(QV_VarCkptParmsRequesterHost, 59007)
