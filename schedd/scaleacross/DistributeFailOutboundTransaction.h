// The main central manager told that a scale-across job could not be sent
// to one of its clusters (DistributeFailCmd, 183): the step id, the reason
// and the cluster. Tried six times (the first and five retries), then
// dropped with a log line.
#ifndef QV_SCHEDD_DISTRIBUTE_FAIL_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_DISTRIBUTE_FAIL_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class DistributeFailOutboundTransaction : public OutboundTransAction {
public:
    DistributeFailOutboundTransaction(const string& step_id, const string& cluster_name, int reason);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    string step_id;
    string cluster_name;
    int reason;
    int retry_count = 0;
    int retry_max = 5;
};

#endif
