// Specification ids of the Adapter block. A network adapter of a machine:
// its names, type, interface addresses per socket family, heartbeat status
// and, for an aggregate, its member adapters.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarAdapterORIGIN, 198000)
QV_FIELD(QV_VarAdapterName, 198001, adapter_name, QvStringCoding)
QV_FIELD(QV_VarAdapterInterfaceName, 198002, interface_name, QvStringCoding)
QV_FIELD(QV_VarAdapterNetworkType, 198003, network_type, QvStringCoding)
QV_FIELD(QV_VarAdapterInterfaceAddressIpv4, 198004, address_ipv4, QvStringCoding)
QV_FIELD(QV_VarAdapterInterfaceNetmaskIpv4, 198005, netmask_ipv4, QvStringCoding)
QV_FIELD(QV_VarAdapterInterfaceAddressIpv6, 198006, address_ipv6, QvStringCoding)
QV_FIELD(QV_VarAdapterInterfaceNetmaskIpv6, 198007, netmask_ipv6, QvStringCoding)
QV_FIELD(QV_VarAdapterHeartbeatStatus, 198008, heartbeat_status, QvIntCoding)
QV_FIELD(QV_VarAdapterConnectionState, 198009, connection_state, QvIntCoding)
QV_FIELD(QV_VarAdapterConfigState, 198010, config_state, QvIntCoding)
