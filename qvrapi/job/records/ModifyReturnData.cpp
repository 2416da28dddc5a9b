/*
 * Builds the field table of ModifyReturnData on top of ReturnData's.
 */
#include "job/ModifyReturnData.h"

#define QV_FIELDS_CLASS ModifyReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/ModifyReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
