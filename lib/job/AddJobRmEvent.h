// The event that tells the outside schedulers a job has arrived: the job
// itself (one reference held while the event lives) and, as every event,
// the id of the scheduler the job belongs to. The job-queue daemon makes
// one for each job it takes in.
#ifndef QV_JOB_ADD_JOB_RM_EVENT_H
#define QV_JOB_ADD_JOB_RM_EVENT_H

#include "job/Job.h"
#include "job/JobCodings.h"
#include "job/RmEvent.h"

class AddJobRmEvent : public RmEvent {
public:
    AddJobRmEvent() : RmEvent(QVR_JOB_ADD_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static AddJobRmEvent* createNew() { return new AddJobRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerAddJobEventType; }

    Job* job() const { return _job.get(); }
    // Holds `j` (a reference of the event's own) and lets the one before go.
    void job(Job* j) { _job.set(j, "void AddJobRmEvent::job(Job*)"); }

    QvCountedRef<Job> _job;  // 145002
    QV_FIELD_TABLE_DECLARATION
};

#endif
