/*
 * Names the states of a task instance and supplies its compact coding and field table.
 */
#include "job/TaskInstance.h"

#include "util/EnumName.h"

const char* TaskInstance::stateName(int s) {
    // Indexed by the state's number, so the order must follow the enum; a state added without a
    // name would leave a null entry.
    static const char* const names[STATE_COUNT] = {"PENDING", "READY",   "RUNNING", "COMPLETED",
                                                   "REJECTED", "REMOVED", "VACATED", "CANCELED"};
    return enumName(names, s);
}

int TaskInstance::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(TaskInstance)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(TaskInstance, name, member, coding)
#include "sdo/fields/TaskInstanceFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(TaskInstance, nullptr)
