// A user's command for another cluster (RemoteCmd, 135), at a job-queue
// daemon of the command's own cluster, which becomes its local outbound
// daemon: the record is acknowledged at once and sent on to the target
// cluster's inbound daemons (ScheddRemoteCmd); from then on the command
// learns outcomes only as result records. Who asked and from where are
// the connection's: the record's user, uid, originating user, host and
// cluster are replaced by the verified user, the sending machine and this
// cluster before the record goes on.
#ifndef QV_SCHEDD_REMOTE_CMD_INBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_CMD_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class CmdParms;

class RemoteCmdInboundTransaction : public InboundTransAction {
public:
    RemoteCmdInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

private:
    // Puts the connection's verified user and machine and this cluster in
    // the record's place.
    void stampOrigin(CmdParms* parms);
    // Sends the record on, or ends the request with a result.
    void forward(CmdParms* parms);
};

#endif
