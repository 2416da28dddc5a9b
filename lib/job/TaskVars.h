// TaskVars: the variables of a task (its executable and arguments, and the
// spool index under which the executable was stored at submission). A task
// or node holds it by reference; the holder's lock guards the fields.
#ifndef QV_JOB_TASK_VARS_H
#define QV_JOB_TASK_VARS_H

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class TaskVars : public Context, public QvAllocatorSlot<TaskVars> {
public:
    TaskVars() {}  // empty texts, size 0, index 0; no reference taken

    int sub_type() const override { return QV_TaskVarsType; }

    const string& executable() const { return _executable; }
    void executable(const string& path) { _executable = path; }
    const string& execArgs() const { return _exec_args; }
    void execArgs(const string& args) { _exec_args = args; }
    const string& taskExecutable() const { return _task_executable; }
    void taskExecutable(const string& path) { _task_executable = path; }
    const string& taskExecArgs() const { return _task_exec_args; }
    void taskExecArgs(const string& args) { _task_exec_args = args; }
    long long execSize() const { return _exec_size; }
    void execSize(long long size) { _exec_size = size; }
    int executableIndex() const { return _executable_index; }
    void executableIndex(int index) { _executable_index = index; }

    // The six values copied from `other`.
    void copyFrom(const TaskVars& other);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/TaskVarsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
