/*
 * Builds return data around a checkpoint update, held through ckpt_update, and extends the field
 * table of ReturnData.
 */
#include "job/CkptReturnData.h"

CkptReturnData::CkptReturnData(CkptUpdateData* update, ReturnCmdType source) : ReturnData(source) {
    ckpt_update.set(update, "CkptReturnData");
}

#define QV_FIELDS_CLASS CkptReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/CkptReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
