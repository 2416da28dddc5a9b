// Specification ids of the RmStartJobStepParms block. An outside
// scheduler's step start: the step, its flag and the assignment flattened
// into parallel vectors (lib/job/RmStartJobStepParms.h gives the layout).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarRmStartJobStepParmsORIGIN, 198000)
QV_FIELD(QV_VarRmStartJobStepParmsStepId, 198001, step_id, QvStringCoding)
QV_FIELD(QV_VarRmStartJobStepParmsFlag, 198002, flag, QvIntCoding)
QV_FIELD(QV_VarRmStartJobStepParmsMachineNames, 198003, machine_names, QvStringVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskCounts, 198004, task_counts, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskListed, 198005, task_listed, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsTaskIds, 198006, task_ids, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsCpuCounts, 198007, cpu_counts, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsCpus, 198008, cpus, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkIds, 198009, network_ids, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkValues, 198010, network_values, QvIntVectorCoding)
QV_FIELD(QV_VarRmStartJobStepParmsNetworkProtocols, 198011, network_protocols, QvStringVectorCoding)
