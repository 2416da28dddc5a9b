// The supercomputer data query (150) to this cluster's central manager:
// the answer is a count in one record, then (unless it is 0) one machine
// in the next. A count of 0 is answered -6, "no hx data returned".
#ifndef QV_SCHEDD_QUERY_HX_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_HX_CMD_OUTBOUND_TRANSACTION_H

#include "RemoteQueryOutboundTransaction.h"

class QueryHxCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryHxCmdOutboundTransaction(QueryParms* parms);
    void do_command() override;

protected:
    ReturnData* makeReply() override;
};

#endif
