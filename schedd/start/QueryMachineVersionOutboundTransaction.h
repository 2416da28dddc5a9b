// The job-queue daemon's question to the resource manager (code 234): an
// empty record, no reply. The resource manager answers later with the
// versions of the start daemons it knows, on a transaction of its own. Runs
// without the global control lock: it touches nothing of the daemon's.
#ifndef QV_SCHEDD_QUERY_MACHINE_VERSION_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_MACHINE_VERSION_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class QueryMachineVersionOutboundTransaction : public OutboundTransAction {
public:
    QueryMachineVersionOutboundTransaction();
    void set_thread_control() override;
    void do_command() override;
};

#endif
