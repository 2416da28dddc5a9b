/*
 * Keeps a node's tasks and its machines, where each machine has a usage record that is looked up
 * through the machine's link.
 */
#include "job/Node.h"


Node::Node() {
    _tasks.reset(new ContextList<Task>());
    _machine_usages.reset(new MachineUsageSet());
}

Node::~Node() {}

void Node::addTask(Task* task) {
    typename ContextList<Task>::cursor_t cursor = nullptr;
    _tasks->insert_last(task, cursor);
}

Task* Node::getAnyNonMasterTask() {
    // A null cursor starts the walk at the head, so the first non-master in list order wins.
    typename ContextList<Task>::cursor_t cursor = nullptr;
    for (Task* t = _tasks->next(cursor); t != nullptr; t = _tasks->next(cursor))
        if (t->taskType() != Task::MASTER) return t;
    return nullptr;
}

bool Node::addMachine(QvMachine* machine, UiLink<QvMachine>*& cursor) {
    if (machine == nullptr) return false;
    return _machine_usages->insert_last(*machine, cursor);
}

NodeMachineUsage* Node::machineUsage(UiLink<QvMachine>*& cursor) {
    if (cursor == nullptr || cursor->elem == nullptr) return nullptr;
    // The lookup moves its own cursor, which leaves the caller's place in the machine list
    // unchanged.
    MachineUsageSet::cursor_t c = nullptr;
    return _machine_usages->attribute(*cursor->elem, c);
}

int Node::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Node
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/NodeFields.h"
#include "sdo/FieldTableDefinition.h"
