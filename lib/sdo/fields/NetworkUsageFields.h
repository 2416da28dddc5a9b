// Specification ids of the NetworkUsage block. One network a step's tasks use.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarNetworkUsageORIGIN, 204200)
QV_FIELD(QV_VarNetworkUsageNetworkId, 204201, _network_id, QvInt64Coding)
QV_FIELD(QV_VarNetworkUsageSubsystem, 204202, _subsystem, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageUserSpace, 204203, _user_space, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageProtocol, 204204, _protocol, QvStringCoding)
QV_FIELD(QV_VarNetworkUsageInstances, 204205, _instances, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageNetworkType, 204206, _network_type, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageCollectiveGroups, 204207, _collective_groups, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageImmSendBuffers, 204208, _imm_send_buffers, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageIndex, 204209, _index, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageWindowCount, 204210, _window_count, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageAdapterMemory, 204211, _adapter_memory, QvIntCoding)
QV_FIELD(QV_VarNetworkUsageEndpoints, 204212, _endpoints, QvIntCoding)
