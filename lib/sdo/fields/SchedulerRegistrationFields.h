// Specification ids of the SchedulerRegistration block. An outside scheduler's registration.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarSchedulerRegistrationORIGIN, 141000)
QV_FIELD(QV_VarSchedulerRegistration_scheduler_id, 141001, scheduler_id, QvStringCoding)
QV_FIELD(QV_VarSchedulerRegistration_scheduler_hostname, 141002, scheduler_hostname, QvStringCoding)
QV_FIELD(QV_VarSchedulerRegistration_scheduler_port, 141003, scheduler_port, QvIntCoding)
QV_FIELD(QV_VarSchedulerRegistration_registration_time, 141004, registration_time, QvLongCoding)
