/*
 * Builds the field table of QueryParms on top of CmdParms's.
 */
#include "job/QueryParms.h"

#define QV_FIELDS_CLASS QueryParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QueryParmsFields.h"
#include "sdo/FieldTableDefinition.h"
