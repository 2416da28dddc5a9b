// Specification ids of the HierJobCmd block. A job command sent down the machine hierarchy (lines in wire order).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarHierJobCmdORIGIN, 182000)
QV_FIELD(QV_VarHierJobCmdStepId, 182001, step_id, QvStringCoding)
QV_FIELD(QV_VarHierJobCmdCommand, 182002, command, QvIntCoding)
QV_FIELD(QV_VarHierJobCmdDispatchTime, 182003, dispatch_time, QvInt64Coding)
QV_FIELD(QV_VarHierJobCmdNotSentList, 182004, not_sent, QvStringVectorCoding)
QV_FIELD(QV_VarHierJobCmdAdapterPreemptable, 182005, adapter_preemptable, QvIntCoding)
QV_FIELD(QV_VarHierJobCmdSignal, 182006, signal_number, QvIntCoding)
QV_FIELD(QV_VarHierJobCmdSignalPresent, 182007, signal_present, QvIntCoding)
