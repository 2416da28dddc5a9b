// The checkpoint updates this daemon receives: 93 from the start daemon
// or master of a step's machine (or its checkpoint host), applied to the
// step, with only a granted request answered (its reply value); and 146
// from the job-queue daemon that owns a step whose checkpoint another
// cluster ordered through this one, always answered 1 once decoded and
// then returned to the ordering cluster. Both come from daemons (their
// table entries).
#ifndef QV_SCHEDD_SCHEDD_CKPT_UPDATE_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_SCHEDD_CKPT_UPDATE_INBOUND_TRANSACTIONS_H

#include "job/CkptInboundTransactions.h"

class ScheddCkptUpdateData;

class ScheddCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    using CkptUpdateInboundTransaction::CkptUpdateInboundTransaction;
    void do_command() override;
};

class ScheddRemoteCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    using CkptUpdateInboundTransaction::CkptUpdateInboundTransaction;
    void do_command() override;
    // The update back to the command of the other cluster waiting for it,
    // through that cluster's outbound job-queue daemon. 0.
    int sendCkptUpdateData(ScheddCkptUpdateData* update);
};

#endif
