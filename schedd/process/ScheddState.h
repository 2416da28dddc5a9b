// The job-queue daemon's own service state, moved by the drain, flush and
// resume commands and by spool errors.
#ifndef QV_SCHEDD_SCHEDD_STATE_H
#define QV_SCHEDD_SCHEDD_STATE_H

enum ScheddState {
    scheddRunning = 0,
    scheddDrained = 1,
    scheddDraining = 2,
    scheddFlushed = 3,
    scheddFlushing = 4,
    scheddShudownWhenDrained = 5,
    scheddShudownWhenFlushed = 6,
    scheddDown = 7
};

#endif
