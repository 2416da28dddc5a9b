// The job-queue daemon's job: the framework's Job with what the daemon
// keeps and codes of its own. Every job the daemon decodes is one
// (createWmJob is installed as the Job allocator).
#ifndef QV_SCHEDD_WM_JOB_H
#define QV_SCHEDD_WM_JOB_H

#include "job/Job.h"

class WmJob : public Job {
public:
    WmJob() {}
    static WmJob* createWmJob() { return new WmJob(); }
};

#endif
