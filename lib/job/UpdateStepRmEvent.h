// The event that tells the outside schedulers a step was updated (its
// start order went out to its machines): the step itself (one reference
// held while the event lives) and, as every event, the id of the
// scheduler the step's job belongs to.
#ifndef QV_JOB_UPDATE_STEP_RM_EVENT_H
#define QV_JOB_UPDATE_STEP_RM_EVENT_H

#include "job/JobCodings.h"
#include "job/RmEvent.h"
#include "job/Step.h"

class UpdateStepRmEvent : public RmEvent {
public:
    UpdateStepRmEvent() : RmEvent(QVR_JOB_STEP_UPDATE_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static UpdateStepRmEvent* createNew() { return new UpdateStepRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerUpdateStepEventType; }

    Step* step() const { return _step.get(); }
    // Holds `s` (a reference of the event's own) and lets the one before go.
    void step(Step* s) { _step.set(s, "void UpdateStepRmEvent::step(Step*)"); }

    QvCountedRef<Step> _step;  // 145010
    QV_FIELD_TABLE_DECLARATION
};

#endif
