// The long listing of -l and -m: one block of labelled lines per step.
#ifndef QV_COMMANDS_QVRQUEUE_LONG_LISTING_H
#define QV_COMMANDS_QVRQUEUE_LONG_LISTING_H

#include "DisplayRecords.h"

class Job;

// The block of `step`, its node and task sections when it is a running
// parallel or PVM step with nodes. Nothing for a null step or one without
// a job record. The show type and the minor option are not consulted.
void DisplayStepLong(int show, QVQ_STEP* step, int minor, Job* job);

#endif
