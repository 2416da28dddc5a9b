// Specification ids of the SwitchAdapter block: what a switch adapter (and
// every kind below it) adds to the plain adapter's fields: the network it
// is on and its fabric connectivity, one value a fabric plane (1:
// connected).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarSwitchAdapterORIGIN, 215100)
QV_FIELD(QV_VarSwitchAdapterNetworkId, 215101, network_id, QvInt64Coding)
QV_FIELD(QV_VarSwitchAdapterFabricConnectivity, 215102, fabric_connectivity, QvIntVectorCoding)
