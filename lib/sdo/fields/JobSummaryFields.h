// Specification ids of the JobSummary block. Job counts of one owner.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobSummaryORIGIN, 151000)
QV_SPEC(QV_VarJobSummaryName, 151001)
QV_SPEC(QV_VarJobSummaryRunningCount, 151002)
QV_SPEC(QV_VarJobSummaryPendingCount, 151003)
QV_SPEC(QV_VarJobSummaryWaitingCount, 151004)
QV_SPEC(QV_VarJobSummaryHeldCount, 151005)
QV_SPEC(QV_VarJobSummaryPreemptedCount, 151006)
