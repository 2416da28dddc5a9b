/*
 * Defines the field table of RmEvent, which names no base table.
 */
#include "job/RmEvent.h"


#define QV_FIELDS_CLASS RmEvent
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/RmEventFields.h"
#include "sdo/FieldTableDefinition.h"
