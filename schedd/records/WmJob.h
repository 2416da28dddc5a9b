// The job-queue daemon's job: the framework's Job with the daemon's own
// fields (WmJobStructure). Every job the daemon decodes is one (createWmJob
// is installed as the Job allocator).
#ifndef QV_SCHEDD_WM_JOB_H
#define QV_SCHEDD_WM_JOB_H

#include "WmJobStructure.h"

class WmJob : public WmJobStructure {
public:
    WmJob() {}
    static WmJob* createWmJob() { return new WmJob(); }
};

#endif
