/*
 * Builds the field table of JobSummary, which extends no other table.
 */
#include "job/JobSummary.h"

#define QV_FIELDS_CLASS JobSummary
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/JobSummaryFields.h"
#include "sdo/FieldTableDefinition.h"
