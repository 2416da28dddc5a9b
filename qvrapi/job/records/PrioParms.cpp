/*
 * Builds the field table of PrioParms on top of CmdParms's.
 */
#include "job/PrioParms.h"

#define QV_FIELDS_CLASS PrioParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/PrioParmsFields.h"
#include "sdo/FieldTableDefinition.h"
