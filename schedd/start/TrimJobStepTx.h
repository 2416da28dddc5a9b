// The running thread's transaction while a start order's job buffer is
// coded: the job with only the step being started.
#ifndef QV_SCHEDD_TRIM_JOB_STEP_TX_H
#define QV_SCHEDD_TRIM_JOB_STEP_TX_H

#include "HistoryFileTransaction.h"

class TrimJobStepTx : public HistoryFileTransaction {
public:
    using HistoryFileTransaction::HistoryFileTransaction;
    // As the history filter, logging the step it lets through.
    int enableRoute(Element* element) override;
};

#endif
