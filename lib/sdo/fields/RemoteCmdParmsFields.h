// Specification ids of the RemoteCmdParms block. A command forwarded to another cluster.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarRemoteCmdParmsORIGIN, 74000)
// Carried by CmdParms, which owns the forwarded command's parameters.
QV_SPEC(QV_VarCmdParmsRemoteCmdParms, 74001)
QV_FIELD(QV_VarRemoteCmdParmsOrigCluster, 74002, orig_cluster, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsRemoteCluster, 74003, remote_cluster, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsOrigUserName, 74004, orig_user_name, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsOrigHostName, 74005, orig_host_name, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsDestHostName, 74006, dest_host_name, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsLocalOutboundSchedd, 74007, local_outbound_schedd, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsRemoteInboundSchedd, 74008, remote_inbound_schedd, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsDaemonName, 74009, daemon_name, QvStringCoding)
QV_FIELD(QV_VarRemoteCmdParmsSocketPort, 74010, socket_port, QvIntCoding)
QV_FIELD(QV_VarRemoteCmdParmsOrigCmd, 74011, orig_cmd, QvIntCoding)
QV_FIELD(QV_VarRemoteCmdParmsHostlistHostname, 74012, hostlist_hostname, QvStringCoding)
