// Specification ids of the StepVars block. The variables of a step.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarStepVarsORIGIN, 42000)
QV_FIELD(QV_VarStepVarsInitialDir, 42013, _initial_dir, QvStringCoding)
QV_FIELD(QV_VarStepVarsCkptDir, 42037, _ckpt_dir, QvStringCoding)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarStepVarsBlockingUnlimited, 42038, _blocking_unlimited, QvIntCoding)
QV_FIELD(QV_VarStepVarsBlockingValue, 42039, _blocking_value, QvIntCoding)
QV_FIELD(QV_VarStepVarsClusterOption, 42040, _cluster_option, QvStringCoding)
// The step's environment, "name=value" entries in order.
QV_FIELD(QV_VarStepVarsEnvRef, 42041, _environment, QvStringVectorCoding)
QV_FIELD(QV_VarStepVarsFlags, 42042, _flags, QvIntCoding)
QV_FIELD(QV_VarStepVarsNotification, 42043, _notification, QvIntCoding)
QV_FIELD(QV_VarStepVarsNotifyUser, 42044, _notify_user, QvStringCoding)
QV_FIELD(QV_VarStepVarsCheckpoint, 42045, _checkpoint, QvIntCoding)
QV_FIELD(QV_VarStepVarsSavedFlags, 42046, _saved_flags, QvIntCoding)
QV_FIELD(QV_VarStepVarsHoldType, 42047, _hold_type, QvIntCoding)
// The job command file's energy keywords and wall-clock limit.
QV_FIELD(QV_VarStepVarsEnergyPolicyTag, 42048, _energy_policy_tag, QvStringCoding)
QV_FIELD(QV_VarStepVarsEnergySavingPct, 42049, _energy_saving_pct, QvIntCoding)
QV_FIELD(QV_VarStepVarsMaxPerfDegradationPct, 42050, _max_perf_degradation_pct, QvIntCoding)
QV_FIELD(QV_VarStepVarsWallClockAdjust, 42051, _wall_clock_adjust, QvIntCoding)
QV_FIELD(QV_VarStepVarsWallClockLimit, 42052, _wall_clock_limit, QvEmbeddedCoding<QvLimit>)
// The tracker program and its argument.
QV_FIELD(QV_VarStepVarsTrackerProgram, 203004, _tracker_program, QvStringCoding)
QV_FIELD(QV_VarStepVarsTrackerArgument, 203005, _tracker_argument, QvStringCoding)
// The wall-clock limit as first set (a job modification changes both it and
// the current one), the account number and the date before which the step
// may not start (0: none); ids from a later block.
QV_FIELD(QV_VarStepVarsOriginalWallClockLimit, 204021, _original_wall_clock_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsAccountNo, 204022, _account_no, QvStringCoding)
QV_FIELD(QV_VarStepVarsStartDate, 204023, _start_date, QvTimeCoding)
// A supercomputer step's block: its size, shape and name.
QV_FIELD(QV_VarStepVarsHxSize, 204024, _hx_size, QvIntCoding)
QV_FIELD(QV_VarStepVarsHxShape, 204025, _hx_shape, QvEmbeddedCoding<Shape5D>)
QV_FIELD(QV_VarStepVarsHxBlock, 204026, _hx_block, QvStringCoding)
// The step's class and group, which the resource manager's queries select
// and count by; assigned here, never reused.
QV_FIELD(QV_VarStepVarsJobClass, 209000, _job_class, QvStringCoding)
QV_FIELD(QV_VarStepVarsGroup, 209001, _group, QvStringCoding)
// What the job listings and the starter read of a step's settings: the
// standard files, shell, comment, image size (kilobytes),
// umask text, the checkpoint file and execute directory, the large-page
// setting, the data-staging dependency and the parallel path; assigned
// here, never reused (211006 is left unused: the environment is 42041).
QV_FIELD(QV_VarStepVarsInput, 211001, _input, QvStringCoding)
QV_FIELD(QV_VarStepVarsOutput, 211002, _output, QvStringCoding)
QV_FIELD(QV_VarStepVarsError, 211003, _error, QvStringCoding)
QV_FIELD(QV_VarStepVarsShell, 211004, _shell, QvStringCoding)
QV_FIELD(QV_VarStepVarsComment, 211005, _comment, QvStringCoding)
QV_FIELD(QV_VarStepVarsImageSize, 211007, _image_size, QvInt64Coding)
QV_FIELD(QV_VarStepVarsUmask, 211008, _umask, QvStringCoding)
QV_FIELD(QV_VarStepVarsCkptFile, 211009, _ckpt_file, QvStringCoding)
QV_FIELD(QV_VarStepVarsCkptExecuteDir, 211010, _ckpt_execute_dir, QvStringCoding)
QV_FIELD(QV_VarStepVarsLargePage, 211011, _large_page, QvIntCoding)
QV_FIELD(QV_VarStepVarsDstgDependency, 211012, _dstg_dependency, QvStringCoding)
QV_FIELD(QV_VarStepVarsParallelPath, 211013, _parallel_path, QvStringCoding)
// The stage-in step's exit status (a wait status) and a supercomputer
// block's midplanes and I/O links, which the starter hands to the step.
QV_FIELD(QV_VarStepVarsDstgInExitStatus, 211014, _dstg_in_exit_status, QvIntCoding)
QV_FIELD(QV_VarStepVarsHxMidplanes, 211015, _hx_midplanes, QvStringVectorCoding)
QV_FIELD(QV_VarStepVarsHxIoLinks, 211016, _hx_io_links, QvStringVectorCoding)
// Where the checkpoint execute directory came from (ckpt_execute_dir_source_t).
QV_FIELD(QV_VarStepVarsCkptExecuteDirSource, 211017, _ckpt_execute_dir_source, QvIntCoding)
// The limits, one QvLimit each (the wall-clock limit is 42052): the eleven
// process limits, then the task CPU and checkpoint time limits.
QV_FIELD(QV_VarStepVarsCpuLimit, 211020, _cpu_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsFileLimit, 211021, _file_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsDataLimit, 211022, _data_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsStackLimit, 211023, _stack_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsCoreLimit, 211024, _core_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsRssLimit, 211025, _rss_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsNprocLimit, 211026, _nproc_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsNofileLimit, 211027, _nofile_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsMemlockLimit, 211028, _memlock_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsAsLimit, 211029, _as_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsLocksLimit, 211030, _locks_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsTaskCpuLimit, 211031, _task_cpu_limit, QvEmbeddedCoding<QvLimit>)
QV_FIELD(QV_VarStepVarsCkptTimeLimit, 211032, _ckpt_time_limit, QvEmbeddedCoding<QvLimit>)
