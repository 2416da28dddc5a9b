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
// The cluster query's summary of the daemons (docs/resource-manager.md).
QV_FIELD(QV_VarClusterMachineNames, 17031, machine_names, QvStringVectorCoding)
QV_FIELD(QV_VarClusterAbsentMachines, 17032, absent_machines, QvStringVectorCoding)
QV_FIELD(QV_VarClusterScheddTotal, 17033, schedd_total, QvIntCoding)
QV_FIELD(QV_VarClusterScheddAvailable, 17034, schedd_avail, QvIntCoding)
QV_FIELD(QV_VarClusterJobStepsInQueue, 17035, job_steps_in_queue, QvIntCoding)
QV_FIELD(QV_VarClusterStartdTotal, 17036, startd_total, QvIntCoding)
QV_FIELD(QV_VarClusterStartdAvailable, 17037, startd_avail, QvIntCoding)
QV_FIELD(QV_VarClusterTasksRunning, 17038, tasks_running, QvIntCoding)
// The unavailable machines, one entry each in the same place of every list.
QV_FIELD(QV_VarClusterUnavailableNames, 17039, unavailable_names, QvStringVectorCoding)
QV_FIELD(QV_VarClusterUnavailableScheddRuns, 17040, unavailable_schedd_runs, QvIntVectorCoding)
QV_FIELD(QV_VarClusterUnavailableStartdRuns, 17041, unavailable_startd_runs, QvIntVectorCoding)
QV_FIELD(QV_VarClusterUnavailableScheddStates, 17042, unavailable_schedd_states, QvIntVectorCoding)
QV_FIELD(QV_VarClusterUnavailableStartdStates, 17043, unavailable_startd_states, QvStringVectorCoding)
QV_FIELD(QV_VarClusterUnavailableRunningJobs, 17044, unavailable_running_jobs, QvIntVectorCoding)
