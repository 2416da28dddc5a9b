// Task: one task of a node: its kind, its task ids and its instances (one
// per copy that runs). Held by its node's task list, which deletes it when
// it lets it go; the task's instance list owns the instances. The step's
// lock guards everything here.
#ifndef QV_JOB_TASK_H
#define QV_JOB_TASK_H

#include "job/QvResourceReq.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/ContextList.h"
#include "util/LastCallResult.h"
#include "util/String.h"
#include "fwork/Vector.h"

class Task : public Context, public QvAllocatorSlot<Task> {
public:
    enum task_type { UNSPECIFIED = 0, MASTER = 1, PARALLEL = 2 };

    Task();  // unspecified, not numbered, no ids, instances, variables or requirements; no reference taken
    // The same, numbered with `counter` (its step's task counter), which
    // then counts on by one.
    explicit Task(int& counter);
    ~Task() override;

    int sub_type() const override { return QV_TaskType; }

    const string& name() const { return _name; }
    void name(const string& text) { _name = text; }
    task_type taskType() const { return (task_type)_task_type; }
    void taskType(task_type t) { _task_type = t; }
    // The number of tasks per node.
    int numTasks() const { return _num_tasks; }
    void numTasks(int n) { _num_tasks = n; }
    Vector<int>& taskIds() { return _task_ids; }
    // The task's number in its step; -1 when it was not numbered.
    int index() const { return _index; }

    // The consumable resources each instance of the task needs.
    ResourceReqList& resourceReqs() { return _resource_reqs; }
    // ResourceReqList::add: a requirement of `name` for `amount`, replacing
    // the one of that name.
    QvResourceReq* addResourceReq(const string& name, long long amount) { return _resource_reqs.add(name, amount); }

    ContextList<TaskInstance>& instances() { return *_instances.get(); }
    // Appends `instance`; the list owns it from then on.
    void addTaskInstance(TaskInstance* instance);
    TaskInstance* getFirstTaskInstance() { return _instances->first(); }

    // The task's variables; the task holds one reference on them.
    TaskVars* taskVars() const { return _task_vars.get(); }
    void taskVars(TaskVars* vars) { _task_vars.reset(vars); }

    // Calls the functor on every instance in list order and answers the
    // result of the last call; R() (0) for a task without instances. The
    // results are not examined on the way.
    template <class F>
    typename F::result_type traverseTaskInstances(F& functor) {
        return lastCallResult<typename F::result_type>(
            *_instances.get(), [&functor](TaskInstance& ti) { return functor.Call(ti, functor.member()); });
    }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/TaskFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
