// A checkpoint order (94) to a start daemon or a master: the checkpoint
// parameters, then the end of the record; no reply is read, since the
// receivers answer none. Retried up to the limit given; past it the
// parameters' ckptOrderFailure() is called once and the order dropped.
// Holds one reference on the parameters.
#ifndef QV_JOB_CKPT_ORDER_OUTBOUND_TRANSACTION_H
#define QV_JOB_CKPT_ORDER_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CkptParms;

class CkptOrderOutboundTransaction : public OutboundTransAction {
public:
    CkptOrderOutboundTransaction(CkptParms* parms, QV_RouteDaemon from, QV_RouteDaemon to, int retry_limit);
    ~CkptOrderOutboundTransaction() override;
    CkptOrderOutboundTransaction(const CkptOrderOutboundTransaction&) = delete;
    CkptOrderOutboundTransaction& operator=(const CkptOrderOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    CkptParms* parms;
    int retry_count = 0;
    int retry_max;
};

#endif
