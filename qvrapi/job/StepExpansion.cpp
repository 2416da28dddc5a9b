// A step's parts built from an outside scheduler's assignment: the saved
// node list, new nodes after models, the machine list and the task
// instances made again from the nodes' machine usages.
#include "job/Step.h"

namespace {

// `task`'s name, type, count, ids, variables and resource requirements in
// a new task.
Task* copyTask(Task* task) {
    // The task's instances are not carried over; addTaskInstances() makes those from a node's
    // machine usages.
    Task* copy = Task::allocate();
    copy->resourceReqs().add(task->resourceReqs());
    copy->name(task->name());
    copy->taskType(task->taskType());
    copy->numTasks(task->numTasks());
    // Order counts: addTaskInstances() hands the ids out by their position in this list.
    for (int i = 0; i < task->taskIds().size(); i++) copy->taskIds().insert(task->taskIds()[i]);
    copy->taskVars(task->taskVars());
    return copy;
}

// `node`'s name, bounds, requirements, variables and resource requirements
// in a new node without tasks; a blank node for null.
Node* copyNode(Node* node) {
    Node* copy = Node::allocate();
    // expandStep() passes its model on unchecked, so a null model ends here as a blank node.
    if (node == nullptr) return copy;
    copy->name(node->name());
    copy->minInstances(node->minInstances());
    copy->maxInstances(node->maxInstances());
    copy->requirements(node->requirements());
    copy->preferences(node->preferences());
    copy->resourceReqs().add(node->resourceReqs());
    copy->taskVars(node->taskVars());
    return copy;
}

}  // namespace

// Replaces the saved list with new Node and Task objects, so nodes or tasks added to or removed
// from the step later do not change it. Machine usages and task instances are not part of what is
// saved.
void Step::saveNodes() {
    _saved_nodes.clearList();
    ContextList<Node>::cursor_t nc = nullptr, sc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        Node* copy = copyNode(node);
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc))
            copy->addTask(copyTask(task));
        _saved_nodes.insert_last(copy, sc);
    }
}

// Gives the step `count` more nodes, each shaped like `model` and holding exactly one task shaped
// like `model_task`. With count 3 and tasks_per_node 4 that is three nodes with one task of
// numTasks 4 each. The model's own tasks are not copied, nodes already in the step stay, and a
// count of 0 or less adds nothing.
void Step::expandStep(int count, int tasks_per_node, Node* model, Task* model_task, const Vector<int>* ids) {
    for (int n = 0; n < count; n++) {
        Node* node = copyNode(model);
        Task* task = Task::allocate();
        if (model_task != nullptr) {
            task->name(model_task->name());
            task->taskType(model_task->taskType());
            task->taskVars(model_task->taskVars());
            task->resourceReqs().add(model_task->resourceReqs());
        }
        // The number comes from the caller, and so do the ids below; the model task's own count
        // and ids are not used.
        task->numTasks(tasks_per_node);
        Vector<int>* from = const_cast<Vector<int>*>(ids);
        // The whole list goes to each new task and is not divided among the nodes; null leaves the
        // task without ids.
        for (int i = 0; from != nullptr && i < from->size(); i++) task->taskIds().insert((*from)[i]);
        node->addTask(task);
        addNode(node);
    }
}

// The first task of type MASTER in node order, or null when the step has none.
Task* Step::masterTask() {
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc))
            if (task->taskType() == Task::MASTER) return task;
    }
    return nullptr;
}

Task* Step::getAnyNonMasterTask() {
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc))
        if (Task* task = node->getAnyNonMasterTask()) return task;
    return nullptr;
}

// Adds up three levels: the step's own amount once, each node's amount times its machine usages,
// and each task's amount times its instances. With 10 on the step, 100 on a node with 2 machines
// and 5 on a task with 8 instances the result is 10 + 200 + 40 = 250. The task part depends on the
// instances, so it is 0 until they have been made.
long long Step::accountingTotalConsumableUsed(const string& name) {
    auto amountIn = [&name](const ResourceReqList& reqs) {
        QvResourceReq* req = reqs.find(name);
        return req != nullptr ? req->amount() : 0LL;
    };
    long long total = amountIn(_resource_reqs);
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        total += amountIn(node->resourceReqs()) * node->machineUsages().size();
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc))
            total += amountIn(task->resourceReqs()) * task->instances().size();
    }
    return total;
}

// Only adds: a machine that no node uses any longer stays in the list, and one already there keeps
// its Status.
void Step::refreshMachineList() {
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        MachineUsageSet::cursor_t uc = nullptr;
        for (QvMachine* m = node->machineUsages().next(uc); m != nullptr; m = node->machineUsages().next(uc)) {
            MachineStatusSet::cursor_t sc = nullptr;
            _machine_status->insert_last(*m, sc);  // false, and nothing added, for a machine held already
        }
    }
}

// Makes each task's instances machine by machine, numTasks on each. With numTasks 2, ids 4 5 6 7
// and machines m1 and m2, m1 gets 4 and 5, m2 gets 6 and 7.
void Step::addTaskInstances() {
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            // Without this a second call would add a second set of instances to the first.
            task->instances().clearList();
            // Counts across all machines of the node, so the second machine goes on in the id list
            // where the first stopped; each task starts again at 0.
            int next_id = 0;
            MachineUsageSet::cursor_t uc = nullptr;
            for (QvMachine* m = node->machineUsages().next(uc); m != nullptr; m = node->machineUsages().next(uc)) {
                // The lookup has a cursor of its own so that the walk's position in `uc` is left
                // alone.
                MachineUsageSet::cursor_t found = nullptr;
                NodeMachineUsage* usage = node->machineUsages().attribute(*m, found);
                int copies = task->taskType() == Task::MASTER ? 1 : task->numTasks();
                for (int i = 0; i < copies; i++) {
                    int id = next_id < task->taskIds().size() ? task->taskIds()[next_id] : 0;
                    next_id++;
                    TaskInstance* instance = new TaskInstance(id);
                    instance->machineName(m->getName());
                    // CPU usages are indexed per machine, unlike the ids; copies beyond the
                    // recorded usages get none set.
                    if (usage != nullptr && i < (int)usage->cpuUsages().size())
                        instance->cpuUsage(usage->cpuUsages()[i]);
                    task->addTaskInstance(instance);
                }
                // A master task has a single instance, on the node's first machine.
                if (task->taskType() == Task::MASTER) break;
            }
        }
    }
}
