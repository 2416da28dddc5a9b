#include "job/TaskInstance.h"

#include "util/EnumName.h"

const char* TaskInstance::stateName(int s) {
    static const char* const names[STATE_COUNT] = {"PENDING", "READY",   "RUNNING", "COMPLETED",
                                                   "REJECTED", "REMOVED", "VACATED", "CANCELED"};
    return enumName(names, s);
}

int TaskInstance::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS TaskInstance
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/TaskInstanceFields.h"
#include "sdo/FieldTableDefinition.h"
