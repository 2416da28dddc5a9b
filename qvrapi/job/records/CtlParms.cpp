#include "job/CtlParms.h"

#define QV_FIELDS_CLASS CtlParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/CtlParmsFields.h"
#include "sdo/FieldTableDefinition.h"
