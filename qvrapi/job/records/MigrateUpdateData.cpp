/*
 * Names the event of a migrate update and passes the update to the handler for that event, whose
 * result processData returns.
 */
#include "job/MigrateUpdateData.h"

#include "util/Dprintf.h"
#include "util/EnumName.h"

const char* MigrateUpdateData::eventName() const {
    // enumName picks the name by event_value, so the order here must follow the enum.
    static const char* const names[] = {"MIGRATE_READY", "MIGRATE_PAUSED", "MIGRATE_MESSAGE", "MIGRATE_END"};
    return enumName(names, event_value);
}

int MigrateUpdateData::processData(Step* step) {
    switch (event()) {
    case MIGRATE_READY: return processMigrateReady(step);
    case MIGRATE_PAUSED: return processMigratePaused(step);
    case MIGRATE_MESSAGE: return processMigrateMessage(step);
    case MIGRATE_END: return processMigrateEnd(step);
    // An event without a handler is logged and gives 0, and the step is left alone.
    default:
        dprintfx(D_ALWAYS, "%s: Migrate update %s for step %s is ignored.\n", __func__, eventName(),
                 step_id.c_str());
        return 0;
    }
}


#define QV_FIELDS_CLASS MigrateUpdateData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/MigrateUpdateFields.h"
#include "sdo/FieldTableDefinition.h"
