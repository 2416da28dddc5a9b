// Specification ids of the QvMachineGroup block. A machine group's summary.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarQvMachineGroupORIGIN, 201000)
QV_FIELD(QV_VarMachineGroupMemberTotal, 201001, member_total, QvIntCoding)
// The machine group query's sums over the members (docs/resource-manager.md).
QV_FIELD(QV_VarMachineGroupScheddAvail, 201002, schedd_avail, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddDown, 201003, schedd_down, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddDrained, 201004, schedd_drained, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddDraining, 201005, schedd_draining, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddRunning, 201006, schedd_running, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddTotal, 201007, schedd_total, QvIntCoding)
QV_FIELD(QV_VarMachineGroupScheddTotalJobSteps, 201008, schedd_total_job_steps, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepStarting, 201009, step_starting, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepIdle, 201010, step_idle, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepHeld, 201011, step_held, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepPending, 201012, step_pending, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepRemovePending, 201013, step_remove_pending, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepUnexpanded, 201014, step_unexpanded, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepRemoved, 201015, step_removed, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepCompleted, 201016, step_completed, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStepRunning, 201017, step_running, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdAvail, 201018, startd_avail, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdDown, 201019, startd_down, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdSuspend, 201020, startd_suspend, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdIdle, 201021, startd_idle, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdRunning, 201022, startd_running, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdBusy, 201023, startd_busy, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdTotal, 201024, startd_total, QvIntCoding)
QV_FIELD(QV_VarMachineGroupStartdRunningTasks, 201025, startd_running_tasks, QvIntCoding)
// The member machines' data, sent with the group only on the start daemon
// information (228); coded by QvMachineGroup itself (encode, decode).
QV_SPEC(QV_VarMachineGroupMachines, 205001)
