/*
 * Holds a task and the list of its instances, which the constructor creates empty and
 * addTaskInstance extends at the end.
 */
#include "job/Task.h"


Task::Task() {
    _task_type = UNSPECIFIED;
    _index = -1;
    _instances.reset(new ContextList<TaskInstance>());
}

// Takes the counter's present value and advances it: a counter at 3 gives index 3 and becomes 4.
Task::Task(int& counter) : Task() { _index = counter++; }

Task::~Task() {}

void Task::addTaskInstance(TaskInstance* instance) {
    typename ContextList<TaskInstance>::cursor_t cursor = nullptr;
    _instances->insert_last(instance, cursor);
}

int Task::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Task
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/TaskFields.h"
#include "sdo/FieldTableDefinition.h"
