/*
 * Sets up a task as UNSPECIFIED with an empty instance list of its own, and gives it its field
 * table and compact coding.
 */
#include "job/Task.h"


Task::Task() {
    _task_type = UNSPECIFIED;
    _instances.reset(new ContextList<TaskInstance>());
}

Task::~Task() {}

void Task::addTaskInstance(TaskInstance* instance) {
    // insert_last wants a cursor to work with; its position is dropped afterwards.
    typename ContextList<TaskInstance>::cursor_t cursor = nullptr;
    _instances->insert_last(instance, cursor);
}

int Task::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(Task)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(Task, name, member, coding)
#include "sdo/fields/TaskFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(Task, nullptr)
