// Specification ids of the CkptParms block. The parameters of a checkpoint order.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarCkptParmsORIGIN, 59000)
QV_SPEC(QV_VarCkptParmsStepId, 59001)
QV_SPEC(QV_VarCkptParmsPort, 59002)
QV_SPEC(QV_VarCkptParmsAdminCmd, 59003)
QV_SPEC(QV_VarCkptParmsCkptTimeLimit, 59004)
QV_SPEC(QV_VarCkptParmsCkptType, 59005)
QV_SPEC(QV_VarCkptParmsWaitOption, 59006)
