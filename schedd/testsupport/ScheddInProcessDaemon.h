// The daemon object of the in-process tests of the job end, the owner's
// mail and tracker and the checkpoint files: one WmDaemon for the program,
// never started (its constructor installs the daemon's allocators, so
// call it before making jobs), and lookups through its trees.
#ifndef QV_SCHEDD_SCHEDD_IN_PROCESS_DAEMON_H
#define QV_SCHEDD_SCHEDD_IN_PROCESS_DAEMON_H

#include <string>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"

inline WmDaemon& wm() {
    static WmDaemon* daemon = new WmDaemon(1);
    return *daemon;
}

// Whether the job is in the daemon's job tree.
inline bool filed(const std::string& job_id) {
    string id = job_id.c_str();
    ScheddJob* sj = wm().findJob(id);
    if (sj != nullptr) sj->rel_jobRef("test");
    return sj != nullptr;
}

// The step's state, read under its lock; Idle for a step not filed.
inline Step::state_code stateOf(const std::string& step_id) {
    ScheddStep* ss = wm().findStep(string(step_id.c_str()), "test");
    if (ss == nullptr) return Step::STATE_IDLE;
    ss->ShareLock("test");
    Step::state_code s = ss->step->state();
    ss->UnLock("test");
    ss->rel_stepRef("test");
    return s;
}

#endif
