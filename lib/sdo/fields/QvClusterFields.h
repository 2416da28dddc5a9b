// Specification ids of the QvCluster block. The settings of the local cluster.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQvClusterORIGIN, 17000)
QV_SPEC(QV_VarLocalDomain, 17021)
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQvClusterEnergyAwareEnabled, 17022)
QV_SPEC(QV_VarQvClusterQvUserProxyFlags, 17023)
QV_SPEC(QV_VarClusterMetric, 17024)
QV_SPEC(QV_VarClusterUserMapper, 17025)
// The machine query's summary of the machine table (run-time values).
QV_FIELD(QV_VarClusterResourceManager, 17026, resource_manager, QvStringCoding)
QV_FIELD(QV_VarClusterMachineTotal, 17027, machine_total, QvIntCoding)
QV_FIELD(QV_VarClusterMachinesHeardFrom, 17028, machines_heard_from, QvIntCoding)
QV_FIELD(QV_VarClusterCpuTotal, 17029, cpu_total, QvIntCoding)
QV_FIELD(QV_VarClusterRealMemoryTotal, 17030, real_memory_total, QvLongCoding)
