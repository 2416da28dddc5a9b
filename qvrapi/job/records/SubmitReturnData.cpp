/*
 * Builds the field table of SubmitReturnData on that of ReturnData.
 */
#include "job/SubmitReturnData.h"

#define QV_FIELDS_CLASS SubmitReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/SubmitReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
