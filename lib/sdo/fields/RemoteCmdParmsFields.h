// Specification ids of the RemoteCmdParms block. A command forwarded to another cluster.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarRemoteCmdParmsORIGIN, 74000)
QV_SPEC(QV_VarCmdParmsRemoteCmdParms, 74001)
QV_SPEC(QV_VarRemoteCmdParmsOrigCluster, 74002)
QV_SPEC(QV_VarRemoteCmdParmsRemoteCluster, 74003)
QV_SPEC(QV_VarRemoteCmdParmsOrigUserName, 74004)
QV_SPEC(QV_VarRemoteCmdParmsOrigHostName, 74005)
QV_SPEC(QV_VarRemoteCmdParmsDestHostName, 74006)
QV_SPEC(QV_VarRemoteCmdParmsLocalOutboundSchedd, 74007)
QV_SPEC(QV_VarRemoteCmdParmsRemoteInboundSchedd, 74008)
QV_SPEC(QV_VarRemoteCmdParmsDaemonName, 74009)
QV_SPEC(QV_VarRemoteCmdParmsSocketPort, 74010)
QV_SPEC(QV_VarRemoteCmdParmsOrigCmd, 74011)
QV_SPEC(QV_VarRemoteCmdParmsHostlistHostname, 74012)
