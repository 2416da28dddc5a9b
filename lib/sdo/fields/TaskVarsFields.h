// Specification ids of the TaskVars block. The variables of a task.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarTaskVarsORIGIN, 43000)
QV_FIELD(QV_VarTaskVarsExecutable, 43001, _executable, QvStringCoding)
QV_FIELD(QV_VarTaskVarsExecutableIndex, 43002, _executable_index, QvIntCoding)
QV_FIELD(QV_VarTaskVarsExecArgs, 43003, _exec_args, QvStringCoding)
QV_FIELD(QV_VarTaskVarsTaskExecutable, 43004, _task_executable, QvStringCoding)
QV_FIELD(QV_VarTaskVarsTaskExecArgs, 43005, _task_exec_args, QvStringCoding)
QV_FIELD(QV_VarTaskVarsExecSize, 43006, _exec_size, QvInt64Coding)
