/*
 * Gives each JobStep its own StepVars at construction and defines its field table.
 */
#include "job/JobStep.h"

JobStep::JobStep() { _step_vars.reset(StepVars::allocate()); }

JobStep::~JobStep() {}

#define QV_FIELDS_CLASS JobStep
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/JobStepFields.h"
#include "sdo/FieldTableDefinition.h"
