/*
 * Works out the step state to report in an event and lists the event's fields for coding.
 * reportedState shows a waiting step under a hold as held, and the two converters change between
 * Step's state codes and qvr_step_state. The field table extends RmEvent's.
 */
#include "job/JobStateChangeRmEvent.h"

namespace {
const int HOLD_MASK = Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD |
                      Step::FLAG_MODIFY_HOLD;
}

// A plain cast, so both enums must keep the same number for the same state.
qvr_step_state state_to_qvr_step_state(Step::state_code state) { return (qvr_step_state)state; }

Step::state_code state_to_rm_step_state(qvr_step_state state) { return (Step::state_code)state; }

Step::state_code JobStateChangeRmEvent::reportedState(Step::state_code state, int flags) {
    // STATE_IDLE with FLAG_USER_HOLD set is reported as STATE_HOLD, while a state other than these
    // two passes through even with a hold flag.
    bool idle = state == Step::STATE_IDLE || state == Step::STATE_UNEXPANDED;
    return idle && (flags & HOLD_MASK) != 0 ? Step::STATE_HOLD : state;
}

QV_FIELD_TABLE_BEGIN(JobStateChangeRmEvent)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventStepId, step_id, QvStringCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventNewState, new_state, QvIntCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventRejectingMachine, rejecting_machine,
               QvStringCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventJobStateFlag, state_flags, QvIntCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventCompletionDate, completion_date,
               QvTimeCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventCompletionCode, completion_code,
               QvIntCoding)
QV_FIELD_ENTRY(JobStateChangeRmEvent, QV_VarResourceManagerEventUsage, usage, QvObjectCoding<Rusage>)
QV_FIELD_TABLE_END(JobStateChangeRmEvent, &RmEvent::qv_field_table)
