#include "job/StepVars.h"

#include "util/TextFunctions.h"

StepVars::StepVars() {}

StepVars::~StepVars() {}

void StepVars::clusterOption(string opt) {
    _cluster_option = opt;
    if (strcasecmpx(_cluster_option.c_str(), "scale_across") == 0)
        _flags |= STEPVARS_FLAG_SCALE_ACROSS;
    else
        _flags &= ~STEPVARS_FLAG_SCALE_ACROSS;
}

int StepVars::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(StepVars)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(StepVars, name, member, coding)
#include "sdo/fields/StepVarsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(StepVars, nullptr)
