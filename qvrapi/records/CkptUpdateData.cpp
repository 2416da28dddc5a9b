/*
 * Turns a checkpoint event's number into its name and builds the record's field table.
 */
#include "job/CkptUpdateData.h"

#include "util/EnumName.h"

const char* CkptUpdateData::eventName() const {
    // The position in the array is the event_value, from 0 for CKPT_REQUEST to 5 for CKPT_REMOTE.
    static const char* const names[] = {"CKPT_REQUEST", "CKPT_START",      "CKPT_END",
                                        "CKPT_STATUS",  "CKPT_START_FAIL", "CKPT_REMOTE"};
    return enumName(names, event_value);
}

QV_FIELD_TABLE_BEGIN(CkptUpdateData)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(CkptUpdateData, name, member, coding)
#include "sdo/fields/CkptUpdateFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(CkptUpdateData, nullptr)
