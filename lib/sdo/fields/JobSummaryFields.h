// Specification ids of the JobSummary block. The step counts of one row of a queue summary.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobSummaryORIGIN, 151000)
QV_FIELD(QV_VarJobSummaryName, 151001, name, QvStringCoding)
QV_FIELD(QV_VarJobSummaryRunningCount, 151002, running, QvIntCoding)
QV_FIELD(QV_VarJobSummaryPendingCount, 151003, pending, QvIntCoding)
QV_FIELD(QV_VarJobSummaryWaitingCount, 151004, waiting, QvIntCoding)
QV_FIELD(QV_VarJobSummaryHeldCount, 151005, held, QvIntCoding)
QV_FIELD(QV_VarJobSummaryPreemptedCount, 151006, preempted, QvIntCoding)
