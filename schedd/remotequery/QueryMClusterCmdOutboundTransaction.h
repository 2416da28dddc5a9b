// The multicluster query (141) to one job-queue daemon of this cluster:
// the answer is a count in one record, then the count's multicluster
// objects and, from a daemon above version 131, its version line in the
// next. A negative count is answered -5 at once.
#ifndef QV_SCHEDD_QUERY_MCLUSTER_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_MCLUSTER_CMD_OUTBOUND_TRANSACTION_H

#include "RemoteQueryOutboundTransaction.h"

class QueryMClusterCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryMClusterCmdOutboundTransaction(QueryParms* parms);
    void do_command() override;

protected:
    ReturnData* makeReply() override;
};

#endif
