#include "job/StepVars.h"

#include "util/TextFunctions.h"

StepVars::StepVars() {
    _wall_clock_limit.set(QvLimit::LIMIT_WALL_CLOCK, -1, -1);
    _original_wall_clock_limit.set(QvLimit::LIMIT_WALL_CLOCK, -1, -1);
}

StepVars::~StepVars() {}

void StepVars::clusterOption(string opt) {
    _cluster_option = opt;
    if (strcasecmpx(_cluster_option.c_str(), "scale_across") == 0)
        _flags |= STEPVARS_FLAG_SCALE_ACROSS;
    else
        _flags &= ~STEPVARS_FLAG_SCALE_ACROSS;
}

int StepVars::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS StepVars
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/StepVarsFields.h"
#include "sdo/FieldTableDefinition.h"
