// A checkpoint's progress sent on: CkptUpdateOutboundTransaction (93) to
// the central manager or to the waiting command's port, the update then
// the end of the record, no reply read; RemoteCkptUpdateOutboundTransaction
// (146) to the job-queue daemon through which an order of another cluster
// came, the update, the end of the record, then one int back. Both are
// retried up to the limit given, then dropped. Each holds one reference
// on the update.
#ifndef QV_JOB_CKPT_UPDATE_OUTBOUND_TRANSACTIONS_H
#define QV_JOB_CKPT_UPDATE_OUTBOUND_TRANSACTIONS_H

#include "fwork/AllCommands.h"
#include "fwork/OutboundTransAction.h"

class CkptUpdateData;

class CkptUpdateOutboundTransaction : public OutboundTransAction {
public:
    CkptUpdateOutboundTransaction(CkptUpdateData* update, QV_RouteDaemon from, QV_RouteDaemon to, int retry_limit,
                                  int code = CkptUpdateCmd);
    ~CkptUpdateOutboundTransaction() override;
    CkptUpdateOutboundTransaction(const CkptUpdateOutboundTransaction&) = delete;
    CkptUpdateOutboundTransaction& operator=(const CkptUpdateOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

protected:
    // The update and the end of the record; false (status 0) on failure.
    bool sendUpdate();

    CkptUpdateData* update;
    int retry_count = 0;
    int retry_max;
};

class RemoteCkptUpdateOutboundTransaction : public CkptUpdateOutboundTransaction {
public:
    RemoteCkptUpdateOutboundTransaction(CkptUpdateData* update, int retry_limit);
    void do_command() override;
};

#endif
