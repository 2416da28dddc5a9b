// Specification ids of the Node block. One node of a step: its tasks and the machines it runs on.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarNodeORIGIN, 164000)
QV_FIELD(QV_VarNodeName, 164001, _name, QvStringCoding)
QV_FIELD(QV_VarNodeMinInstances, 164002, _min_instances, QvIntCoding)
QV_FIELD(QV_VarNodeMaxInstances, 164003, _max_instances, QvIntCoding)
QV_FIELD(QV_VarNodeRequirements, 164004, _requirements, QvStringCoding)
QV_FIELD(QV_VarNodePreferences, 164005, _preferences, QvStringCoding)
QV_FIELD(QV_VarNodeTasks, 164006, _tasks, QvObjectCoding<ContextList<Task>>)
QV_FIELD(QV_VarNodeTaskVars, 164007, _task_vars, QvObjectCoding<TaskVars>)
QV_FIELD(QV_VarNodeMachineUsages, 164008, _machine_usages, QvObjectCoding<MachineUsageSet>)
// The consumable resources the node needs as a whole; an id from a later block.
QV_FIELD(QV_VarNodeResourceReqs, 204003, _resource_reqs, QvResourceReqListCoding)
