#include "job/JobStep.h"

JobStep::JobStep() { _step_vars.reset(StepVars::allocate()); }

JobStep::~JobStep() {}

QV_FIELD_TABLE_BEGIN(JobStep)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(JobStep, name, member, coding)
#include "sdo/fields/JobStepFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(JobStep, nullptr)
