/*
 * Gives a checkpoint command its defaults, names its type and extends the CmdParms field table.
 * Until set otherwise, the type is CKPT_AND_CONTINUE, the wait option is WAIT, and the port is -1.
 */
#include "job/CkptParms.h"

#include "util/EnumName.h"

CkptParms::CkptParms(CmdType type)
    : CmdParms(type), port(-1), admin_cmd(0), ckpt_type_value(CKPT_AND_CONTINUE), wait_option_value(WAIT) {
    ckpt_time_limit.set(QvLimit::LIMIT_CKPT_TIME, -1, -1);
}

const char* CkptParms::typeName() const {
    // Indexed by the type value, so the order must follow the type enumeration.
    static const char* const names[] = {"CKPT_NONE",       "CKPT_AND_CONTINUE", "CKPT_AND_TERMINATE",
                                        "CKPT_AND_HOLD",   "CKPT_AND_VACATE",   "CKPT_AND_FLUSH",
                                        "CKPT_ABORT"};
    return enumName(names, ckpt_type_value);
}

#define QV_FIELDS_CLASS CkptParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/CkptParmsFields.h"
#include "sdo/FieldTableDefinition.h"
