/*
 * Builds the field table of QvHoldParms on top of CmdParms's.
 */
#include "job/QvHoldParms.h"

#define QV_FIELDS_CLASS QvHoldParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/HoldParmsFields.h"
#include "sdo/FieldTableDefinition.h"
