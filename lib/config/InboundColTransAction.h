// The base of the collector transactions, the reports and notices the
// peers' daemons send about their machines. When one starts, the sending
// machine's own collector start runs (QvMachine::collectorStart: each
// daemon's machine record says what it does), except for a remote
// job-queue daemon's reset. A transaction without a sending machine is
// refused rather than run: the framework names every peer, so none should
// arrive, and no peer may stop the daemon by sending one.
#ifndef QV_CONFIG_INBOUND_COL_TRANS_ACTION_H
#define QV_CONFIG_INBOUND_COL_TRANS_ACTION_H

#include "fwork/InboundTransAction.h"

class InboundColTransAction : public InboundTransAction {
public:
    InboundColTransAction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}

    void log_trans_start() override;
    // Refused before its body (logged, status 0) when it has no sending
    // machine.
    int commandFilter() override;
};

#endif
