// Specification ids of the Mcm block: one multi-chip module of a machine
// as its start daemon reports it.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarMcmORIGIN, 206200)
QV_FIELD(QV_VarMcmId, 206201, mcm_id, QvIntCoding)
QV_FIELD(QV_VarMcmCpus, 206202, mcm_cpus, QvCpuSetCoding)
QV_FIELD(QV_VarMcmAvailableCpus, 206203, available_cpus, QvCpuSetCoding)
