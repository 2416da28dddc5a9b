// Specification ids of the QJobReturnData block. The reply to a remote job query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQJobReturnDataORIGIN, 162000)
QV_FIELD(QV_VarQJobReturnDataJobList, 162001, job_list, QvCountedListCoding<Job>)
