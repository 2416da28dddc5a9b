// The event that tells the outside schedulers a step changed state: the
// step's id with the resource manager, its new state (held-Idle counts as
// Hold), and for a rejected step the machine that rejected it; for a step
// that ended, its completion date and exit status, and its usage when
// the sender has one. The job-queue daemon
// makes one on each change of a step of theirs.
#ifndef QV_JOB_JOB_STATE_CHANGE_RM_EVENT_H
#define QV_JOB_JOB_STATE_CHANGE_RM_EVENT_H

#include "job/JobCodings.h"
#include "job/RmEvent.h"
#include "job/Rusage.h"
#include "job/Step.h"

// The step states of the outside schedulers' interface: the numbers of
// Step::state_code.
typedef int qvr_step_state;
qvr_step_state state_to_qvr_step_state(Step::state_code state);
// The other way: the cache's state of a step that an event reports.
Step::state_code state_to_rm_step_state(qvr_step_state state);

// qvr_job_step_state_flags.
enum { QVR_JOB_STEP_REJECTED = 1 };

class JobStateChangeRmEvent : public RmEvent {
public:
    JobStateChangeRmEvent() : RmEvent(QVR_JOB_STEP_STATE_CHANGE_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static JobStateChangeRmEvent* createNew() { return new JobStateChangeRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerJobStateChangeEventType; }

    // The state reported for `state` of a step with `flags`: an Idle or
    // Unexpanded step that carries a hold flag is reported held.
    static Step::state_code reportedState(Step::state_code state, int flags);

    string step_id;           // 145004
    int new_state = 0;        // 145005, a qvr_step_state
    string rejecting_machine; // 145008
    int state_flags = 0;      // 145017
    time_t completion_date = 0;  // 145101
    int completion_code = 0;     // 145102
    QvObjectRef<Rusage> usage;   // 145011; null: none sent
    QV_FIELD_TABLE_DECLARATION
};

#endif
