/*
 * Builds the field table of HxMachine, which extends no other table.
 */
#include "job/HxMachine.h"

#define QV_FIELDS_CLASS HxMachine
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/HxMachineFields.h"
#include "sdo/FieldTableDefinition.h"
