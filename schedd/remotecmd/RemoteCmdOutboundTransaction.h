// A user's command on its way to another cluster (ScheddRemoteCmd, 142):
// the local outbound daemon sends the record to the target cluster's
// inbound daemons in their order, each tried once and retried three times
// on its multicluster queue. An inbound daemon's refusal ends the request
// with a result to the command; so does the end of the list.
#ifndef QV_SCHEDD_REMOTE_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_CMD_OUTBOUND_TRANSACTION_H

#include <vector>

#include "fwork/RemoteReturnOutboundTransaction.h"

class CmdParms;

class RemoteCmdOutboundTransaction : public RemoteReturnOutboundTransaction {
public:
    // Stamps `parms` (stampRemoteParms) and holds a reference on it.
    RemoteCmdOutboundTransaction(CmdParms* parms, const std::vector<QvMachine*>& inbound);
    ~RemoteCmdOutboundTransaction() override;
    RemoteCmdOutboundTransaction(const RemoteCmdOutboundTransaction&) = delete;
    RemoteCmdOutboundTransaction& operator=(const RemoteCmdOutboundTransaction&) = delete;

    void do_command() override;

protected:
    void giveUp() override;

private:
    CmdParms* cmdparms;
};

#endif
