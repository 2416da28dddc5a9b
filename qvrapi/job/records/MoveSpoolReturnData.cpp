/*
 * Builds the field table of MoveSpoolReturnData on top of ReturnData's table.
 */
#include "job/MoveSpoolReturnData.h"

#define QV_FIELDS_CLASS MoveSpoolReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/MoveSpoolReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
