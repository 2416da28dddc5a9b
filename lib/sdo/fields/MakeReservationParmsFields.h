// Specification ids of the MakeReservationParms block. A reservation request.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarMakeReservationParmsORIGIN, 210010)
QV_FIELD(QV_VarMakeReservationParmsDataType, 210011, data_type, QvIntCoding)
QV_FIELD(QV_VarMakeReservationParmsStepId, 210012, step_id, QvStringCoding)
QV_FIELD(QV_VarMakeReservationParmsBind, 210013, bind, QvIntCoding)
QV_FIELD(QV_VarMakeReservationParmsNumber, 210014, number, QvIntCoding)
QV_FIELD(QV_VarMakeReservationParmsScheddHost, 210015, schedd_host, QvStringCoding)
QV_FIELD(QV_VarMakeReservationParmsOwner, 210016, owner, QvStringCoding)
QV_FIELD(QV_VarMakeReservationParmsOwnerIsAdministrator, 210017, owner_is_administrator, QvIntCoding)
