// The job-queue daemon's step: the framework's Step with what the daemon
// keeps and codes of its own. Every step the daemon decodes is one
// (createWmStep is installed as the Step allocator).
#ifndef QV_SCHEDD_WM_STEP_H
#define QV_SCHEDD_WM_STEP_H

#include "job/Step.h"

class WmStep : public Step {
public:
    WmStep() {}
    static WmStep* createWmStep() { return new WmStep(); }
};

#endif
