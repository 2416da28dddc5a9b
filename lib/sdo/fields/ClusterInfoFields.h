// Specification ids of the ClusterInfo block. The multicluster routing data of a job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarClusterInfoORIGIN, 73000)
QV_FIELD(QV_VarClusterInfoSchedulingCluster, 73001, _scheduling_cluster, QvStringCoding)
QV_FIELD(QV_VarClusterInfoSubmittingCluster, 73002, _submitting_cluster, QvStringCoding)
QV_FIELD(QV_VarClusterInfoSendingCluster, 73003, _sending_cluster, QvStringCoding)
QV_FIELD(QV_VarClusterInfoRequestedCluster, 73004, _requested_cluster, QvStringCoding)
QV_FIELD(QV_VarClusterInfoCmdCluster, 73005, _cmd_cluster, QvStringCoding)
QV_FIELD(QV_VarClusterInfoCmdHost, 73006, _cmd_host, QvStringCoding)
QV_FIELD(QV_VarClusterInfoScheddHistory, 73009, _schedd_history, QvStringVectorCoding)
QV_FIELD(QV_VarClusterInfoSubmittingUser, 73010, _submitting_user, QvStringCoding)
QV_FIELD(QV_VarClusterInfoMetricRequest, 73011, _metric_request, QvIntCoding)
QV_FIELD(QV_VarClusterInfoTransferRequest, 73012, _transfer_request, QvIntCoding)
QV_FIELD(QV_VarClusterInfoRequestedClusterList, 73013, _requested_cluster_list, QvStringVectorCoding)
QV_FIELD(QV_VarClusterInfoJobidSchedd, 73014, _jobid_schedd, QvStringCoding)
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarClusterInfoSendingSchedd, 73007, _sending_schedd, QvStringCoding)
QV_FIELD(QV_VarClusterInfoLocalOutboundSchedds, 73008, _local_outbound_schedds, QvStringVectorCoding)
