// Specification ids of the SubmitReturnData block. The result of a submission
// or a move for the command that waits for it, across clusters.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarSubmitReturnDataORIGIN, 188000)
QV_FIELD(QV_VarSubmitReturnDataJobId, 188001, job_id, QvStringCoding)
QV_FIELD(QV_VarSubmitReturnDataScheddHost, 188002, schedd_host, QvStringCoding)
