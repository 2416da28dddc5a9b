// A command's result on its way home through the job-queue daemons of the
// clusters (RemoteReturnCmd, 136): the ReturnData object, then the
// receiver's one-int answer, with the failover of RemoteReturnOutbound-
// Transaction. Holds one reference on the result.
#ifndef QV_FWORK_REMOTE_RETURN_DATA_OUTBOUND_TRANSACTION_H
#define QV_FWORK_REMOTE_RETURN_DATA_OUTBOUND_TRANSACTION_H

#include "fwork/RemoteReturnOutboundTransaction.h"

class ReturnData;

class RemoteReturnDataOutboundTransaction : public RemoteReturnOutboundTransaction {
public:
    RemoteReturnDataOutboundTransaction(ReturnData* data, const std::vector<QvMachine*>& machines);
    ~RemoteReturnDataOutboundTransaction() override;
    void do_command() override;

protected:
    void giveUp() override;

private:
    ReturnData* data;
    int reply = -1;
};

#endif
