// The class query (119) to this cluster's central manager: its answer is
// one record of four vectors (class names, maximum slots, free slots,
// constraints); the reply adds the class stanzas of this cluster's
// configuration. Given up, the command gets a command result instead of an
// empty reply, with the code of the last attempt.
#ifndef QV_SCHEDD_QUERY_CLASSES_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_CLASSES_CMD_OUTBOUND_TRANSACTION_H

#include "RemoteQueryOutboundTransaction.h"

class QueryClassesCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryClassesCmdOutboundTransaction(QueryParms* parms);
    void do_command() override;

protected:
    ReturnData* makeReply() override;
    void sendGiveUp() override;
    bool keepsCodeOnGiveUp() const override { return true; }
};

#endif
