// An event told to the outside schedulers registered with the resource
// manager: its kind, fixed when it is made, and the id of the scheduler it
// concerns (empty for the resource manager's own events). The kinds' own
// classes add what each carries. A Context living by its count; the
// registrations' manager owns an event queued to it.
#ifndef QV_JOB_RM_EVENT_H
#define QV_JOB_RM_EVENT_H

#include "job/RecordCodings.h"
#include "util/String.h"

enum qvr_event_type {
    QVR_JOB_ADD_EVENT = 0,
    QVR_JOB_DELETE_EVENT = 1,
    QVR_JOB_STEP_STATE_CHANGE_EVENT = 2,
    QVR_MACHINE_CONFIG_EVENT = 3,
    QVR_MACHINE_UPDATE_EVENT = 4,
    QVR_MACHINE_DOWN_EVENT = 5,
    QVR_RESOURCE_MGR_UP_EVENT = 6,
    QVR_RESOURCE_MGR_DOWN_EVENT = 7,
    QVR_JOB_MGR_UP_EVENT = 8,
    QVR_JOB_MGR_DOWN_EVENT = 9,
    QVR_ALL_JOBS_EVENT = 10,
    QVR_ALL_MACHINES_EVENT = 11,
    QVR_JOB_STEP_UPDATE_EVENT = 12,
    QVR_JOB_ID_CHANGE_EVENT = 13,
    QVR_MACHINE_UPDATE_ADAPTER_EVENT = 14
};

class RmEvent : public Context {
public:
    explicit RmEvent(qvr_event_type type = QVR_JOB_ADD_EVENT) : event_type((int)type) {}
    // The context factory's allocator of the plain kind; the caller owns it.
    static RmEvent* createNew() { return new RmEvent(); }
    // The scheduler id goes with its member, then the Context.
    ~RmEvent() override {}

    int sub_type() const override { return QV_RmEventType; }
    // The compact coding: the field entries, each kind's after the base's.
    int routeFastPath(QvStream& stream) override { return routeEntriesFast(stream); }

    qvr_event_type eventType() const { return (qvr_event_type)event_type; }
    const string& schedulerId() const { return scheduler_id; }
    void schedulerId(const string& id) { scheduler_id = id; }

#define QV_FIELDS_FILE "sdo/fields/RmEventFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
