// The event that answers a new registrant with all the jobs of a job-queue
// daemon that concern it at once: the jobs (one reference on each while
// the event lives) and their count, addressed to the registrant's
// scheduler id, which routes it to that registration alone.
#ifndef QV_JOB_ALL_JOBS_RM_EVENT_H
#define QV_JOB_ALL_JOBS_RM_EVENT_H

#include "job/Job.h"
#include "job/RmEvent.h"
#include "sdo/QvCountedList.h"

class AllJobsRmEvent : public RmEvent {
public:
    AllJobsRmEvent() : RmEvent(QVR_ALL_JOBS_EVENT), job_count(0) {}
    // The context factory's allocator; the caller owns it.
    static AllJobsRmEvent* createNew() { return new AllJobsRmEvent(); }

    int sub_type() const override { return QV_ResourceManagerAllJobsEventType; }

    void addJob(Job* job) {
        if (job == nullptr) return;
        jobs.append(job, "void AllJobsRmEvent::addJob(Job*)");
        job_count = jobs.size();
    }
    int jobCount() const { return jobs.size(); }
    Job* job(int i) const { return jobs.at(i); }

    int job_count;            // 145009, sent for a reader that counts first
    QvCountedList<Job> jobs;  // 145002
    QV_FIELD_TABLE_DECLARATION
};

#endif
