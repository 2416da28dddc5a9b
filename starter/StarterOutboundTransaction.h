// The base of the starter's outbound transactions: a retry budget per path.
// After each failed attempt reInit counts the failure; past retry_max it
// gives the transaction up on its path, and when that path was the start
// daemon's Unix socket it tells Starter::enqueueToStartd to try the stream
// port (cmd_status RC_RETRY), else that it failed (RC_FAIL).
#ifndef QV_STARTER_STARTER_OUTBOUND_TRANSACTION_H
#define QV_STARTER_STARTER_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class StarterOutboundTransaction : public OutboundTransAction {
public:
    StarterOutboundTransaction(int code, int max_retries);
    ReInitRC_t reInit(int attempts) override;

    int retry_count = 0;
    int retry_max;
};

// The rule of both starter bases after a failed attempt: `retry_count`
// counted and logged with `failed_line` (step id, count), the path given up
// past `retry_max` with `gave_up_line` (step id, destination). `what` is
// put after the step id in both lines when not null.
OutboundTransAction::ReInitRC_t starterRetry(OutboundTransAction& t, int& retry_count,
                                             int retry_max, const char* what);

#endif
