/*
 * Copies the executables and arguments of one TaskVars to another, and supplies the compact coding
 * and field table.
 */
#include "job/TaskVars.h"


// Goes member by member, so a new field is not copied until it is added here.
void TaskVars::copyFrom(const TaskVars& other) {
    _executable = other._executable;
    _exec_args = other._exec_args;
    _task_executable = other._task_executable;
    _task_exec_args = other._task_exec_args;
    _exec_size = other._exec_size;
    _executable_index = other._executable_index;
}

int TaskVars::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(TaskVars)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(TaskVars, name, member, coding)
#include "sdo/fields/TaskVarsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(TaskVars, nullptr)
