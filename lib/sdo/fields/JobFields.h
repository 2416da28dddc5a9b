// Specification ids of the Job block. A submitted job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarJobORIGIN, 22000)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarJobId, 22001, _id, QvStringCoding)
QV_FIELD(QV_VarJobNumber, 22002, _number, QvIntCoding)
QV_FIELD(QV_VarJobHost, 22003, _host, QvStringCoding)
QV_FIELD(QV_VarJobIdFixed, 22004, _id_fixed, QvIntCoding)
QV_FIELD(QV_VarJobResmgrJobId, 22005, _resmgr_jobid, QvStringCoding)
QV_FIELD(QV_VarJobName, 22006, _name, QvStringCoding)
QV_FIELD(QV_VarJobSubmitHost, 22007, _submit_host, QvStringCoding)
QV_FIELD(QV_VarJobSubmitTime, 22008, _submit_time, QvTimeCoding)
QV_FIELD(QV_VarJobSubmitDir, 22009, _submit_dir, QvStringCoding)
QV_FIELD(QV_VarJobStepType, 22010, step_type, QvIntCoding)
QV_FIELD(QV_VarJobSchedulerId, 22011, _scheduler_id, QvStringCoding)
QV_FIELD(QV_VarJobApiPort, 22012, _api_port, QvIntCoding)
QV_FIELD(QV_VarJobSocketPort, 22013, _socket_port, QvIntCoding)
QV_FIELD(QV_VarJobQueueKey, 22014, jobqueue_key, QvIntCoding)
QV_FIELD(QV_VarJobCredential, 22015, _credential, QvCountedRefCoding<Credential>)
QV_FIELD(QV_VarJobSteps, 22016, _steps, QvObjectCoding<JobStepList>)
QV_FIELD(QV_VarJobExecutables, 22017, _executables, QvStringVectorCoding)
QV_FIELD(QV_VarJobSubmittingCredential, 22018, _submitting_credential, QvCountedRefCoding<Credential>)
// Fixed by the peers.
QV_FIELD(QV_VarJobClusterInfo, 22019, _cluster_info, QvObjectCoding<ClusterInfo>)
// The cluster file lists, absent while the job has none.
QV_FIELD(QV_VarJobClusterInput, 22020, _cluster_input_files, ClusterFileListCoding)
QV_FIELD(QV_VarJobClusterOutput, 22021, _cluster_output_files, ClusterFileListCoding)
// The job-queue daemon's own fields: coded by the class that holds them.
QV_SPEC(QV_VarJobScheddFlags, 22022)
QV_SPEC(QV_VarJobMoveSpoolStepCount, 22024)
// When the job's last step ended (0: not yet); assigned here, never reused.
QV_FIELD(QV_VarJobCompletionDate, 211201, _completion_date, QvTimeCoding)
