// The job-queue daemon's periodic timer (SCHEDD_INTERVAL): the orphan
// check, the machine-record updates of the central manager and the
// resource manager, and the spool check.
#ifndef QV_SCHEDD_CONTEXT_TIMER_H
#define QV_SCHEDD_CONTEXT_TIMER_H

#include "thread/IntervalTimer.h"

class ContextTimer : public IntervalTimer {
public:
    ContextTimer() {}
    ~ContextTimer() override;

    void IntervalAction() override;
};

#endif
