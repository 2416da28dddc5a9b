// The event that tells the outside schedulers a job has gone: the job's id
// with the resource manager (id "@" host) and, as every event, the id of
// the scheduler the job belongs to. The job-queue daemon makes one when a
// job leaves its trees.
#ifndef QV_JOB_DELETE_JOB_RM_EVENT_H
#define QV_JOB_DELETE_JOB_RM_EVENT_H

#include "job/RmEvent.h"

class DeleteJobRmEvent : public RmEvent {
public:
    DeleteJobRmEvent() : RmEvent(QVR_JOB_DELETE_EVENT) {}
    // The context factory's allocator; the caller owns it.
    static DeleteJobRmEvent* createNew() { return new DeleteJobRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerDeleteJobEventType; }

    const string& jobId() const { return job_id; }
    void jobId(const string& id) { job_id = id; }

    string job_id;  // 145003
    QV_FIELD_TABLE_DECLARATION
};

#endif
