/*
 * Defines the field table of RmRegistrationParms, with that of CmdParms as its base.
 */
#include "job/RmRegistrationParms.h"

#define QV_FIELDS_CLASS RmRegistrationParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/RmRegistrationParmsFields.h"
#include "sdo/FieldTableDefinition.h"
