// Specification ids of the Step block. One step of a job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose. 40001-40019 belong to the
// JobStep part (JobStepFields.h).
QV_SPEC(QV_VarStepORIGIN, 40000)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarStepId, 40020, _id, QvStringCoding)
QV_FIELD(QV_VarStepState, 40021, _state, QvIntCoding)
QV_FIELD(QV_VarStepPreviousState, 40022, _previous_state, QvIntCoding)
QV_FIELD(QV_VarStepStateChangeTime, 40023, _state_change_time, QvTimeCoding)
QV_FIELD(QV_VarStepFlags, 40024, flag_bits, QvIntCoding)
QV_FIELD(QV_VarStepHoldTime, 40025, _hold_time, QvTimeCoding)
QV_FIELD(QV_VarStepMessages, 40026, _messages, QvStringCoding)
QV_FIELD(QV_VarStepDispatchTime, 40027, _dispatch_time, QvTimeCoding)
QV_FIELD(QV_VarStepCompletionDate, 40028, _completion_date, QvTimeCoding)
QV_FIELD(QV_VarStepExitStatus, 40029, _exit_status, QvIntCoding)
QV_FIELD(QV_VarStepJobKey, 40030, _job_key, QvIntCoding)
QV_FIELD(QV_VarStepResmgrId, 40031, _resmgr_id, QvStringCoding)
QV_FIELD(QV_VarStepParallelMode, 40032, parallel_mode, QvIntCoding)
QV_FIELD(QV_VarStepNodes, 40033, _nodes, QvObjectCoding<ContextList<Node>>)
QV_FIELD(QV_VarStepMachineStatus, 40034, _machine_status, QvObjectCoding<MachineStatusSet>)
QV_FIELD(QV_VarStepStartTime, 40035, _start_time, QvTimeCoding)
QV_FIELD(QV_VarStepSavedState, 40036, _saved_state, QvIntCoding)
QV_FIELD(QV_VarStepLastHoldTime, 40037, _last_hold_time, QvTimeCoding)
QV_FIELD(QV_VarStepLastSystemHoldTime, 40038, _last_system_hold_time, QvTimeCoding)
QV_FIELD(QV_VarStepAcctFlags, 40039, _acct_flags, QvIntCoding)
QV_FIELD(QV_VarStepAcctFinished, 40040, _acct_finished, QvIntCoding)
QV_FIELD(QV_VarStepMachineUsages, 40041, _machine_usages, QvCountedListCoding<MachineUsage>)
QV_FIELD(QV_VarStepStarterRusage, 40042, _starter_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarStepStepRusage, 40043, _step_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarStepRecurring, 40044, _recurring, QvIntCoding)
// The reservation the step runs in and whether it is bound to it.
QV_FIELD(QV_VarStepReservationId, 203000, _reservation_id, QvStringCoding)
QV_FIELD(QV_VarStepReservationBinding, 203001, _reservation_binding, QvIntCoding)
// A container step's own reservation, a second reservation text the
// central manager's binding clears, and how the step is bound
// (QV_reservation_mode).
QV_FIELD(QV_VarStepContainerReservationId, 210030, _container_reservation_id, QvStringCoding)
QV_FIELD(QV_VarStepReservationText2, 210031, _reservation_text2, QvStringCoding)
QV_FIELD(QV_VarStepReservationBindMethod, 210032, _reservation_bind_method, QvIntCoding)
// Energy-aware frequency selection: the energy flags, the tag and the
// percentages the step runs under, the frequency chosen for it and its
// estimates; the measurements of its run and its preempted time.
QV_FIELD(QV_VarStepEnergyFlag, 40045, energy_flag, QvIntCoding)
QV_FIELD(QV_VarStepPowerPolicyTag, 40046, _power_policy_tag, QvStringCoding)
QV_FIELD(QV_VarStepEnergySavedPct, 40047, _energy_saved_pct, QvIntCoding)
QV_FIELD(QV_VarStepPerfDegradation, 40048, _perf_degradation, QvIntCoding)
QV_FIELD(QV_VarStepPowerCPUFreq, 40049, _power_cpu_freq, QvIntCoding)
QV_FIELD(QV_VarStepEstimatedPower, 40050, _estimated_power, QvFloatCoding)
QV_FIELD(QV_VarStepEstimatedTime, 40051, _estimated_time, QvIntCoding)
QV_FIELD(QV_VarStepPowerConsumption, 40052, _step_power_consumption, QvFloatCoding)
QV_FIELD(QV_VarStepGIPS, 40053, _step_gips, QvFloatCoding)
QV_FIELD(QV_VarStepGBS, 40054, _step_gbs, QvFloatCoding)
QV_FIELD(QV_VarStepCPI, 40055, _step_cpi, QvFloatCoding)
QV_FIELD(QV_VarStepPreemptedTime, 40056, _preempted_time, QvIntCoding)
// When the step's clock started (an interactive job's at its arrival) and
// its return code (the completion code, a wait status).
QV_FIELD(QV_VarStepStarted, 40062, _started, QvTimeCoding)
QV_FIELD(QV_VarStepReturnCode, 40063, _return_code, QvIntCoding)
// How the step shares its nodes (Step::sharing_t).
QV_FIELD(QV_VarStepSharingType, 40064, _sharing_type, QvIntCoding)
// What made the step ("MAKERES": a reservation request), set by the
// submitting side.
QV_FIELD(QV_VarStepMarker, 40065, _marker, QvStringCoding)
// The central manager's priority and eligibility time of the step, and the
// step that preempts it.
QV_FIELD(QV_VarStepPriority, 40066, _priority, QvIntCoding)
QV_FIELD(QV_VarStepEligibilityTime, 40067, _eligibility_time, QvTimeCoding)
QV_FIELD(QV_VarStepPreemptingStepId, 40068, _preempting_step_id, QvStringCoding)
// Whether the step may be preempted at all (0: marked non preemptable),
// whether its adapters are preempted with it (0 or 1), and whether it is a
// container step (nonzero).
QV_FIELD(QV_VarStepPreemptable, 40080, _preemptable, QvIntCoding)
QV_FIELD(QV_VarStepAdapterPreemptable, 40081, _adapter_preemptable, QvIntCoding)
QV_FIELD(QV_VarStepContainer, 40082, _container_step, QvIntCoding)
// How many times the step was started.
QV_FIELD(QV_VarStepDispatchCount, 40069, _dispatch_count, QvIntCoding)
// How many machines the job-queue daemon itself sent the last start order
// to (the fan-out of its hierarchical communique).
QV_FIELD(QV_VarStepFanOut, 40070, _fan_out, QvIntCoding)
// Its job trace setting (nonzero: the job log records its changes), the
// number of networks it runs over, when it was last preempted, and each
// machine's SMT setting as "name=value".
QV_FIELD(QV_VarStepJobTrace, 40071, _job_trace, QvIntCoding)
QV_FIELD(QV_VarStepNetworkCount, 40072, _network_count, QvIntCoding)
QV_FIELD(QV_VarStepPreemptionTime, 40073, _preemption_time, QvTimeCoding)
QV_FIELD(QV_VarStepSmtStatus, 40074, _smt_status, QvStringVectorCoding)
// Fixed by the peers.
QV_FIELD(QV_VarStepCkptCmdMachine, 40059, _ckpt_cmd_machine, QvStringCoding)
QV_FIELD(QV_VarStepCkptCmdPort, 40060, _ckpt_cmd_port, QvIntCoding)
QV_FIELD(QV_VarStepCkptCmdType, 40061, _ckpt_cmd_type, QvIntCoding)
QV_FIELD(QV_VarStepStasisnetJobID, 40103, _stasisnet_job_id, QvStringCoding)
QV_FIELD(QV_VarStepStasisnetZorHostname, 40104, _stasisnet_zor_hostname, QvStringCoding)
// The job-queue daemon's own step fields, coded by its step class.
QV_SPEC(QV_VarStepScaleAcrossClusterList, 40120)
QV_SPEC(QV_VarStepClusters, 40121)
QV_SPEC(QV_VarStepAssignedNodes, 40123)
QV_SPEC(QV_VarStepAssignedTasks, 40124)
QV_SPEC(QV_VarStepScaleAcrossClusterAttributes, 40126)
// Migration: the machine set comes with the nodes' classes.
QV_FIELD(QV_VarStepMigrationNodes, 40164, _migration_nodes, QvObjectCoding<ContextList<Node>>)
QV_FIELD(QV_VarStepMigrateFromHosts, 40165, _migrate_from_hosts, QvStringVectorCoding)
QV_FIELD(QV_VarStepMigrateToHosts, 40166, _migrate_to_hosts, QvStringVectorCoding)
QV_FIELD(QV_VarStepMigrateReservationId, 40167, _migrate_reservation_id, QvStringCoding)
QV_FIELD(QV_VarStepMigrateMessageOption, 40168, _migrate_message_option, QvIntCoding)
QV_FIELD(QV_VarStepMigrateCmdMachine, 40169, _migrate_cmd_machine, QvStringCoding)
QV_FIELD(QV_VarStepMigrateCmdPort, 40170, _migrate_cmd_port, QvIntCoding)
QV_FIELD(QV_VarStepMigrateMessages, 40171, _migrate_messages, QvStringCoding)
QV_FIELD(QV_VarStepMigrateStsnState, 40172, _stsn_state, QvIntCoding)
QV_FIELD(QV_VarStepMigrateReturnCode, 40173, _migrate_return_code, QvIntCoding)
QV_FIELD(QV_VarStepMigrateStatus, 40174, _migrate_status, QvIntVectorCoding)
// The networks the step's tasks use, in order; 1 when each node of the step
// carries a master task of its own (a node made for an outside scheduler's
// start then gets one); the number its next numbered task takes.
QV_FIELD(QV_VarStepNetworkUsages, 204011, _network_usages, QvCountedListCoding<QvNetworkUsage>)
QV_FIELD(QV_VarStepMasterTaskIndicator, 204012, _master_task_indicator, QvIntCoding)
QV_FIELD(QV_VarStepTaskCounter, 204013, _task_counter, QvIntCoding)
// The step's system priority and the one before the last change.
QV_FIELD(QV_VarStepSysprio, 204014, _sysprio, QvIntCoding)
QV_FIELD(QV_VarStepPreviousSysprio, 204015, _previous_sysprio, QvIntCoding)
// What the job listings and the starter read of a step: its dependency and
// task geometry, its resource-set request, SMT request, the preemption
// system id and the steps it waits for to be preempted, its topology group
// and requirement, its island counts and its adapter requirements;
// assigned here, never reused.
QV_FIELD(QV_VarStepDependency, 211101, _dependency, QvStringCoding)
QV_FIELD(QV_VarStepTaskGeometry, 211102, _task_geometry, QvStringCoding)
QV_FIELD(QV_VarStepRSetReq, 211103, _rset_req, QvEmbeddedCoding<RSetReq>)
QV_FIELD(QV_VarStepSmtRequired, 211104, _smt_required, QvIntCoding)
QV_FIELD(QV_VarStepPreemptionSystemId, 211105, _psid, QvStringCoding)
QV_FIELD(QV_VarStepPreemptWaitList, 211106, _preempt_wait_list, QvStringVectorCoding)
QV_FIELD(QV_VarStepTopologyGroup, 211107, _topology_group, QvStringCoding)
QV_FIELD(QV_VarStepTopologyRequirement, 211108, _topology_requirement, QvStringCoding)
QV_FIELD(QV_VarStepIslandCounts, 211109, _island_counts, QvIntVectorCoding)
QV_FIELD(QV_VarStepAdapterReqs, 211110, _adapter_reqs, QvCountedListCoding<AdapterReq>)
// The step's own consumable-resource requirements, beside its tasks' and
// nodes'.
QV_FIELD(QV_VarStepResourceReqs, 211111, _resource_reqs, QvResourceReqListCoding)
