// Specification ids of the CpuUsage block. The processors and memory modules one task uses on a machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarCpuUsageORIGIN, 169000)
QV_FIELD(QV_VarCpuUsageCpus, 169001, _cpus, QvCpuSetCoding)
QV_FIELD(QV_VarCpuUsageMcmIds, 169002, _mcm_ids, QvIntVectorCoding)
