/*
 * Stores a limit's hard and soft values with the name and units that go with its resource code.
 */
#include "job/QvLimit.h"

#include "job/RecordCodings.h"

namespace {

// The labels the limit messages print, by resource code.
struct LimitLabels {
    int resource;
    const char* name;
    const char* units;
};
const LimitLabels kLabels[] = {
    {QvLimit::LIMIT_TASK_CPU, "task CPU", "seconds"},
    {QvLimit::LIMIT_WALL_CLOCK, "wall clock", "seconds"},
    {QvLimit::LIMIT_CKPT_TIME, "checkpoint time", "seconds"},
};

}  // namespace

void QvLimit::set(int resource_code, long long hard_value, long long soft_value) {
    resource = resource_code;
    hard = hard_value;
    soft = soft_value;
    // Cleared first, so a code not in kLabels ends up with empty labels and not with those of an
    // earlier call.
    name = "";
    units = "";
    for (const LimitLabels& l : kLabels) {
        // LIMIT_WALL_CLOCK passes over the first entry and takes "wall clock" and "seconds" from
        // the second.
        if (l.resource != resource_code) continue;
        name = l.name;
        units = l.units;
    }
}


#define QV_FIELDS_CLASS QvLimit
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/LimitFields.h"
#include "sdo/FieldTableDefinition.h"
