#include "job/CkptUpdateData.h"

#include "util/EnumName.h"

const char* CkptUpdateData::eventName() const {
    static const char* const names[] = {"CKPT_REQUEST", "CKPT_START",      "CKPT_END",
                                        "CKPT_STATUS",  "CKPT_START_FAIL", "CKPT_REMOTE"};
    return enumName(names, event_value);
}

#define QV_FIELDS_CLASS CkptUpdateData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/CkptUpdateFields.h"
#include "sdo/FieldTableDefinition.h"
