// Specification ids of the RmStartJobStepParms block. An outside
// scheduler's step start: the step, its flag and the assignment flattened
// into parallel vectors (lib/job/RmStartJobStepParms.h gives the layout).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarRmStartJobStepParmsORIGIN, 200000)
QV_FIELD(QV_VarRmStartJobStepParmsStepId, 200001, step_id, QvStringCoding)
QV_FIELD(QV_VarRmStartJobStepParmsFlag, 200002, flag, QvIntCoding)
QV_FIELD(QV_VarRmStartJobStepParmsMachineNames, 200003, machine_names, QvStringVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskCounts, 200004, task_counts, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskListed, 200005, task_listed, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskIds, 200006, task_ids, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsCpuCounts, 200007, cpu_counts, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsCpus, 200008, cpus, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkIds, 200009, network_ids, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkValues, 200010, network_values, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkProtocols, 200011, network_protocols, QvStringVectorCoding)
