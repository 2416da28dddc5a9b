// Specification ids of the ClusterInfo block. The multicluster routing data of a job.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarClusterInfoORIGIN, 73000)
QV_SPEC(QV_VarClusterInfoSchedulingCluster, 73001)
QV_SPEC(QV_VarClusterInfoSubmittingCluster, 73002)
QV_SPEC(QV_VarClusterInfoSendingCluster, 73003)
QV_SPEC(QV_VarClusterInfoRequestedCluster, 73004)
QV_SPEC(QV_VarClusterInfoCmdCluster, 73005)
QV_SPEC(QV_VarClusterInfoCmdHost, 73006)
QV_SPEC(QV_VarClusterInfoScheddHistory, 73009)
QV_SPEC(QV_VarClusterInfoSubmittingUser, 73010)
QV_SPEC(QV_VarClusterInfoMetricRequest, 73011)
QV_SPEC(QV_VarClusterInfoTransferRequest, 73012)
QV_SPEC(QV_VarClusterInfoRequestedClusterList, 73013)
QV_SPEC(QV_VarClusterInfoJobidSchedd, 73014)
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarClusterInfoSendingSchedd, 73007)
QV_SPEC(QV_VarClusterInfoLocalOutboundSchedds, 73008)
