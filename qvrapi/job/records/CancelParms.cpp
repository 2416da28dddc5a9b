/*
 * Defines the cancel command's field table on top of that of CmdParms.
 */
#include "job/CancelParms.h"

#define QV_FIELDS_CLASS CancelParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/CancelParmsFields.h"
#include "sdo/FieldTableDefinition.h"
