/*
 * Builds the field table of MoveJobParms on top of CmdParms's.
 */
#include "job/MoveJobParms.h"

#define QV_FIELDS_CLASS MoveJobParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/MoveJobParmsFields.h"
#include "sdo/FieldTableDefinition.h"
