// Specification ids of the WmClusterAttribute block. The attribute of one cluster of a scale-across step.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarWmClusterAttributeORIGIN, 41500)
QV_SPEC(QV_VarWmClusterAttributeState, 41501)
QV_FIELD(QV_VarWmClusterAttributeMachines, 41502, machine_status, QvObjectCoding<MachineStatusSet>)
QV_SPEC(QV_VarWmClusterAttributeJobMap, 41503)
QV_SPEC(QV_VarWmClusterAttributeCredMap, 41504)
QV_SPEC(QV_VarWmClusterDispatchTime, 41505)
// 41501 and 41503-41505 are the job-queue daemon's subclass's; the base
// codes the machine set and the two name lists.
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarWmClusterAttributeMachineNames, 41506, machine_names, QvStringVectorCoding)
QV_FIELD(QV_VarWmClusterAttributeNotSentNames, 41507, not_sent_names, QvStringVectorCoding)
