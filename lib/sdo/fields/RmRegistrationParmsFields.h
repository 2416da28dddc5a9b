// Specification ids of the RmRegistrationParms block. A scheduler's registration request.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarRmRegistrationParmsORIGIN, 144000)
QV_FIELD(QV_VarRmRegistrationParmsOp, 144001, registration_op_value, QvIntCoding)
QV_FIELD(QV_VarRmRegistrationParmsRegData, 144002, registration, QvObjectCoding<SchedulerRegistration>)
