// A user's priority, cancel or hold request that came from another cluster
// (PrioCmd 38, RemoveCmd 39, HoldCmd 40), from this cluster's inbound
// daemon to its central manager: the record, then the central manager's
// acknowledgement, whose value is not examined. One attempt and three
// retries; the command learns that the request went, or that it did not.
#ifndef QV_SCHEDD_USER_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_USER_CMD_OUTBOUND_TRANSACTION_H

#include "RemoteParmsOutboundTransaction.h"

class UserCmdOutboundTransaction : public RemoteParmsOutboundTransaction {
public:
    UserCmdOutboundTransaction(int code, CmdParms* parms);

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    int retry_count = 0;
    int retry_max = 3;
    int transaction_rc = 0;
};

#endif
