/*
 * Holds the executables and arguments of a task. copyFrom names each member it copies, so a new
 * one must be added there too to be carried over.
 */
#include "job/TaskVars.h"


void TaskVars::copyFrom(const TaskVars& other) {
    _executable = other._executable;
    _exec_args = other._exec_args;
    _task_executable = other._task_executable;
    _task_exec_args = other._task_exec_args;
    _exec_size = other._exec_size;
    _executable_index = other._executable_index;
}

int TaskVars::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS TaskVars
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/TaskVarsFields.h"
#include "sdo/FieldTableDefinition.h"
