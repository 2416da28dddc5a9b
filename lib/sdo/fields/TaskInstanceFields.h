// Specification ids of the TaskInstance block. One running copy of a task on one machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarTaskInstanceORIGIN, 166000)
QV_FIELD(QV_VarTaskInstanceId, 166001, _id, QvIntCoding)
QV_FIELD(QV_VarTaskInstanceState, 166002, _state, QvIntCoding)
QV_FIELD(QV_VarTaskInstanceSharedStart, 166003, _shared_start, QvIntCoding)
QV_FIELD(QV_VarTaskInstanceMachineName, 166004, _machine_name, QvStringCoding)
QV_FIELD(QV_VarTaskInstanceProcIds, 166005, _proc_ids, QvIntVectorCoding)
QV_FIELD(QV_VarTaskInstanceCpuUsage, 166006, _cpu_usage, QvObjectCoding<CpuUsage>)
// The resource set the instance runs in ("" : none); assigned here, never
// reused.
QV_FIELD(QV_VarTaskInstanceRSetName, 211601, _rset_name, QvStringCoding)
