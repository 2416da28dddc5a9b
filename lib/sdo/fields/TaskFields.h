// Specification ids of the Task block. One task of a node: its kind, its ids and its instances.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarTaskORIGIN, 165000)
QV_FIELD(QV_VarTaskName, 165001, _name, QvStringCoding)
QV_FIELD(QV_VarTaskType, 165002, _task_type, QvIntCoding)
QV_FIELD(QV_VarTaskNumTasks, 165003, _num_tasks, QvIntCoding)
QV_FIELD(QV_VarTaskIds, 165004, _task_ids, QvIntVectorCoding)
QV_FIELD(QV_VarTaskInstances, 165005, _instances, QvObjectCoding<ContextList<TaskInstance>>)
QV_FIELD(QV_VarTaskTaskVars, 165006, _task_vars, QvObjectCoding<TaskVars>)
// The task's number in its step (-1: not numbered) and its consumable
// resource requirements; ids from a later block.
QV_FIELD(QV_VarTaskIndex, 204001, _index, QvIntCoding)
QV_FIELD(QV_VarTaskResourceReqs, 204002, _resource_reqs, QvResourceReqListCoding)
