// A user's command from another cluster (ScheddRemoteCmd, 142), at an
// inbound daemon of this cluster: taken only from an outbound daemon host
// of the cluster the record names as its origin, when this daemon is an
// inbound daemon for that cluster (else ack 2). The issuing user becomes a
// user of this cluster (RemoteCmdUserMappers.h) and the request the order
// this cluster understands: priority, cancel, hold and modify to the
// central manager, a checkpoint to the job-queue daemon that owns the
// step, a query to the remote query transaction of its kind (schedd/
// remotequery), which asks the central manager or one job-queue daemon. Every outcome goes back to the command as a result record; the
// ack tells the outbound daemon whether the request was taken (0) or not
// (-1).
#ifndef QV_SCHEDD_SCHEDD_REMOTE_CMD_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_REMOTE_CMD_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class CmdParms;
class QueryParms;
class RemoteCmdParms;

class ScheddRemoteCmdInboundTransaction : public InboundTransAction {
public:
    ScheddRemoteCmdInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

private:
    // The sender is an outbound host of the record's origin cluster and
    // this daemon an inbound daemon for it.
    bool fromServedCluster(CmdParms* parms);
    // Turns the request into this cluster's order. Returns the ack, or
    // ACK_SENT when the row has answered already.
    int dispatch(CmdParms* parms);
    int checkpoint(CmdParms* parms);
    // The queries go as they came, each to the transaction that sends
    // the command its one final reply.
    int query(CmdParms* parms);
    int queryMCluster(QueryParms* parms);
    int queryJobs(QueryParms* parms);
    // The host-not-found text of a query naming no job-queue daemon here.
    static string hostNotFound(RemoteCmdParms* route, const char* query);
    // The ack, with its log lines.
    void acknowledge(int ack);

    enum { ACK_SENT = 1000 };
};

#endif
