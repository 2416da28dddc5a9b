// Node: one node of a step: its instance bounds and requirements, its
// tasks and what it uses of each machine it runs on. Held by its step's
// node list, which deletes it when it lets it go; the node's task list owns
// the tasks. The step's lock guards everything here.
#ifndef QV_JOB_NODE_H
#define QV_JOB_NODE_H

#include "job/MachineStatusSet.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/ContextList.h"
#include "util/LastCallResult.h"
#include "util/String.h"

class Node : public Context, public QvAllocatorSlot<Node> {
public:
    Node();  // no tasks, no machines, bounds 0; no reference taken
    ~Node() override;

    int sub_type() const override { return QV_NodeType; }

    const string& name() const { return _name; }
    void name(const string& text) { _name = text; }
    int minInstances() const { return _min_instances; }
    void minInstances(int n) { _min_instances = n; }
    int maxInstances() const { return _max_instances; }
    void maxInstances(int n) { _max_instances = n; }
    const string& requirements() const { return _requirements; }
    void requirements(const string& text) { _requirements = text; }
    const string& preferences() const { return _preferences; }
    void preferences(const string& text) { _preferences = text; }

    ContextList<Task>& tasks() { return *_tasks.get(); }
    // Appends `task`; the list owns it from then on.
    void addTask(Task* task);
    // The first task that is not the master task, null when there is none.
    Task* getAnyNonMasterTask();

    // The consumable resources the node needs as a whole.
    ResourceReqList& resourceReqs() { return _resource_reqs; }

    // The node's task variables; the node holds one reference on them.
    TaskVars* taskVars() const { return _task_vars.get(); }
    void taskVars(TaskVars* vars) { _task_vars.reset(vars); }

    // How many machines an outside scheduler's assignment placed on the
    // node so far (in memory only): the task ids of the machine placed
    // next start at this count times the tasks per node.
    int assignedInstances() const { return _assigned_instances; }
    void assignedInstances(int n) { _assigned_instances = n; }

    // The machines the node runs on, each with its usage.
    MachineUsageSet& machineUsages() { return *_machine_usages.get(); }
    // Adds `machine` with a new, empty usage; false (nothing added, the
    // cursor on the machine's link) when the node already has it.
    bool addMachine(QvMachine* machine, UiLink<QvMachine>*& cursor);
    // The usage of the machine at `cursor` (a link of any machine list),
    // found by the machine's name; null for a null cursor, a link without
    // a machine, or a machine the node does not use.
    NodeMachineUsage* machineUsage(UiLink<QvMachine>*& cursor);

    // Task::traverseTaskInstances on every task in list order; answers the
    // result for the last task (R(), that is 0, when it has no instances
    // or the node has no tasks).
    template <class F>
    typename F::result_type traverseTaskInstances(F& functor) {
        return lastCallResult<typename F::result_type>(
            *_tasks.get(), [&functor](Task& t) { return t.traverseTaskInstances(functor); });
    }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/NodeFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    int _assigned_instances = 0;
};

#endif
