// What one cluster's daemons send to the job-queue daemons of another
// cluster: tried on the machines of a failover list in order, each on its
// multicluster job-queue daemon queue, RETRIES attempts after the first on
// each; when the last machine fails too, giveUp() says so. The list is the
// registry's machines (no references held).
#ifndef QV_FWORK_REMOTE_RETURN_OUTBOUND_TRANSACTION_H
#define QV_FWORK_REMOTE_RETURN_OUTBOUND_TRANSACTION_H

#include <vector>

#include "fwork/OutboundTransAction.h"

class QvMachine;

class RemoteReturnOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRIES = 3 };
    RemoteReturnOutboundTransaction(int code, const std::vector<QvMachine*>& machines);

    // Queues the transaction on the first machine's multicluster queue: 1,
    // or 0 (released) without a machine.
    int queueOnFirst();
    ReInitRC_t reInit(int attempts) override;

    // The machine the current attempt goes to; null without one.
    QvMachine* currentMachine() const;

protected:
    // Every machine of the list failed; nothing here.
    virtual void giveUp() {}

private:
    std::vector<QvMachine*> failover;
    size_t current = 0;
    int retry_count = 0;
};

#endif
