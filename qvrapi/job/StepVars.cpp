/*
 * Holds a step's limits and cluster option and gives access to the limits by their limit_t value.
 * The constructor brings each limit to a defined start, reaching most of them through limit(), and
 * the field table included at the end serves the routing of the entries.
 */
#include "job/StepVars.h"

#include "util/TextFunctions.h"

StepVars::StepVars() {
    _wall_clock_limit.set(QvLimit::LIMIT_WALL_CLOCK, -1, -1);
    _original_wall_clock_limit.set(QvLimit::LIMIT_WALL_CLOCK, -1, -1);
    // Works through limit(), so a new entry in processLimits needs its own case there as well.
    for (limit_t which : processLimits) limit(which).set(which, -1, -1);
    limit(TASK_CPU_LIMIT).set(TASK_CPU_LIMIT, -1, -1);
    limit(CKPT_TIME_LIMIT).set(CKPT_TIME_LIMIT, -1, -1);
}

const StepVars::limit_t StepVars::processLimits[PROCESS_LIMITS] = {
    CPU_LIMIT, CORE_LIMIT, AS_LIMIT, DATA_LIMIT, FILE_LIMIT, LOCKS_LIMIT,
    MEMLOCK_LIMIT, NOFILE_LIMIT, NPROC_LIMIT, RSS_LIMIT, STACK_LIMIT,
};

QvLimit& StepVars::limit(limit_t which) {
    switch (which) {
    case CPU_LIMIT: return _cpu_limit;
    case FILE_LIMIT: return _file_limit;
    case DATA_LIMIT: return _data_limit;
    case STACK_LIMIT: return _stack_limit;
    case CORE_LIMIT: return _core_limit;
    case RSS_LIMIT: return _rss_limit;
    case NPROC_LIMIT: return _nproc_limit;
    case NOFILE_LIMIT: return _nofile_limit;
    case MEMLOCK_LIMIT: return _memlock_limit;
    case AS_LIMIT: return _as_limit;
    case LOCKS_LIMIT: return _locks_limit;
    case TASK_CPU_LIMIT: return _task_cpu_limit;
    case CKPT_TIME_LIMIT: break;
    }
    // Shared end of the switch: a value without a case also lands on the checkpoint time limit.
    return _ckpt_time_limit;
}

StepVars::~StepVars() {}

// Keeps the flag in step with the text; any other option clears it again.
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
