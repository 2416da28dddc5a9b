// Specification ids of the QJobQueueSummaryReturnData block. The reply to a job queue summary query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQJobQueueSummaryReturnDataORIGIN, 153000)
QV_FIELD(QV_VarQJobQueueSummaryReturnDataJobSummaryList, 153001, job_summary_list, QvCountedListCoding<JobSummary>)
